#pragma once

#include "VelkarnFramework/Sources/Enumerations.h"

#include <string>

namespace Velkarn
{
// File helpers. Stateless; safe from any thread.
namespace SystemToolbox
{
// True when "path" exists and, symbolic links followed, is a regular file.
// Never raises: any file-system error counts as false.
bool IsRegularFile(const std::string& path);

// Replaces "content" with the whole content of the file "path".
// Raises VelkarnException with
//  - ErrorCode_RegularFileExpected, "The path does not point to a regular
//    file: <path>", when IsRegularFile(path) is false;
//  - ErrorCode_InexistentFile, "File not found: <path>", when it cannot be
//    opened for reading;
//  - ErrorCode_CorruptedFile, "Cannot read the whole file: <path>", when
//    fewer bytes than its size could be read.
// "log" is the exception's log flag: true writes the detail to the log.
void ReadFile(std::string& content, const std::string& path, bool log = true);

// The media type of a file, from the extension of the last component of
// "path" (case ignored). An unknown extension gives MimeType_Binary and an
// info line: Unknown MIME type for extension "<extension>".
MimeType AutodetectMimeType(const std::string& path);
}  // namespace SystemToolbox
}  // namespace Velkarn
