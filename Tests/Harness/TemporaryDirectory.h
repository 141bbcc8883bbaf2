#pragma once

#include <string>

namespace TestHarness
{
// A fresh folder under the system's temporary folder, removed with all its
// content on destruction.
class TemporaryDirectory
{
public:
  TemporaryDirectory();
  ~TemporaryDirectory();

  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& GetPath() const { return path_; }

  // GetPath() + "/" + name.
  std::string Child(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Whole-file helpers; they throw std::runtime_error on failure.
std::string ReadFileContent(const std::string& path);
void WriteFileContent(const std::string& path, const std::string& content);
}  // namespace TestHarness
