#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3_stmt;

namespace TestHarness
{
// Reads what a velkarn-host keeps from HTTP clients (global properties, the
// header values of declarations) straight from its SQLite index,
// "STORAGE/index.db", opened read-only: the test sees what is stored without
// a route that would serve it to everyone. Safe while the host runs (the
// index is in WAL mode, so a reader sees the last committed state and never
// blocks the host for long). Throws std::runtime_error when the index cannot
// be read.
class HostIndexFile
{
public:
  explicit HostIndexFile(const std::string& storageDirectory);

  // False when the property is not stored.
  bool ReadGlobalProperty(int32_t property, std::string& value) const;

  // The stored JSON of a declaration of "category" ("peers", or
  // "dicomweb-servers" for the DICOMweb module's servers); false when there is
  // none of that name.
  bool ReadDeclaration(const std::string& category, const std::string& name, std::string& json) const;

private:
  // The first column of the first row of "query", whose parameters "bind"
  // sets; false when there is no row.
  bool ReadText(const char* query, const std::function<void(sqlite3_stmt*)>& bind, std::string& value) const;

  std::string path_;
};
}  // namespace TestHarness
