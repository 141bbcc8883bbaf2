#pragma once

#include <string>
#include <utility>
#include <vector>

namespace VelkarnHost
{
// Decodes "%XX" escapes; with "plusIsSpace" also "+" (query strings). A
// malformed escape is kept as it is.
std::string DecodeUriComponent(const std::string& text, bool plusIsSpace);

// Splits "path?query" into the decoded path and the decoded query arguments.
void SplitUri(const std::string& uri, std::string& path,
              std::vector<std::pair<std::string, std::string>>& arguments);

// Splits a path into its non-empty components: "/a//b/" gives {"a", "b"}.
std::vector<std::string> SplitPath(const std::string& path);

std::string ToLowerAscii(const std::string& text);
}  // namespace VelkarnHost
