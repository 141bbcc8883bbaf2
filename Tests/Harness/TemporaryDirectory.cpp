/*
 * Creates a uniquely named folder under the system temporary folder and deletes it, with
 * everything in it, when the object is destroyed. It also provides whole-file read and write
 * helpers that throw std::runtime_error on failure.
 */
#include "Tests/Harness/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace TestHarness
{
TemporaryDirectory::TemporaryDirectory()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "velkarn-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable copy that ends in a NUL,
  // not the const buffer of the string.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
  {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
  std::error_code error;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind silently.
  std::filesystem::remove_all(path_, error);
}

std::string ReadFileContent(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
    throw std::runtime_error("cannot read " + path);
  }
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFileContent(const std::string& path, const std::string& content)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A stream that failed to open stays failed through write, so this one check catches both an
  // open failure and a write failure.
  if (!file)
  {
    throw std::runtime_error("cannot write " + path);
  }
}
}  // namespace TestHarness
