/*
 * IsRegularFile gates ReadFile, which measures the file by seeking to its end and then reads it
 * into a string in one block. AutodetectMimeType takes the extension of the last path component,
 * lowercases it and looks it up in a fixed table. An unknown or missing extension falls back to
 * Binary, with an info line in the log.
 */
#include "VelkarnFramework/Sources/SystemToolbox.h"

#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/Toolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>

namespace Velkarn
{
namespace SystemToolbox
{
bool IsRegularFile(const std::string& path)
{
  // The error_code overload turns a missing path or an access error into false instead of an
  // exception.
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  if (error)
  {
    return false;
  }

  // Reparse points are accepted as regular files too.
  return (status.type() == boost::filesystem::regular_file ||
          status.type() == boost::filesystem::reparse_file);
}

// The caller's log flag is passed to every exception raised here.
void ReadFile(std::string& content, const std::string& path, bool log)
{
  if (!IsRegularFile(path))
  {
    throw VelkarnException(ErrorCode_RegularFileExpected,
                           "The path does not point to a regular file: " + path, log);
  }

  std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
  if (!file.good())
  {
    throw VelkarnException(ErrorCode_InexistentFile, "File not found: " + path, log);
  }

  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  // tellg gives -1 when the stream cannot report a position, so a negative size means the length
  // could not be measured.
  if (size < 0 || !file.good())
  {
    throw VelkarnException(ErrorCode_CorruptedFile, "Cannot read the whole file: " + path, log);
  }

  // An empty file gives empty content and skips the read, which avoids indexing an empty string.
  content.resize(static_cast<size_t>(size));
  if (size > 0)
  {
    file.read(&content[0], size);
    if (file.gcount() != size)
    {
      // A file that shrank while being read: a truncated content would pass
      // for the whole file.
      content.clear();
      throw VelkarnException(ErrorCode_CorruptedFile, "Cannot read the whole file: " + path, log);
    }
  }
}

MimeType AutodetectMimeType(const std::string& path)
{
  // Only '/' separates components. For "dir/archive.tar.GZ" the extension becomes ".gz", which is
  // not in the table, so the result is Binary.
  const size_t slash = path.find_last_of('/');
  const std::string component = (slash == std::string::npos ? path : path.substr(slash + 1));

  std::string extension;
  // "." and ".." are names, not extensions. ".bashrc" has its dot at position 0, so its whole name
  // is its extension.
  if (component != "." && component != "..")
  {
    const size_t dot = component.find_last_of('.');
    if (dot != std::string::npos)
    {
      extension = component.substr(dot);
    }
  }

  Toolbox::ToLowerCase(extension);

  static const struct
  {
    const char* extension;
    MimeType mime;
  } table[] = {
      {".txt", MimeType_PlainText}, {".html", MimeType_Html},     {".xml", MimeType_Xml},
      {".css", MimeType_Css},       {".js", MimeType_JavaScript}, {".json", MimeType_Json},
      {".nmf", MimeType_Json},      {".pdf", MimeType_Pdf},       {".wasm", MimeType_WebAssembly},
      {".nexe", MimeType_NaCl},     {".pexe", MimeType_PNaCl},    {".dcm", MimeType_Dicom},
      {".jpg", MimeType_Jpeg},      {".jpeg", MimeType_Jpeg},     {".gif", MimeType_Gif},
      {".png", MimeType_Png},       {".pam", MimeType_Pam},       {".svg", MimeType_Svg},
      {".woff", MimeType_Woff},     {".woff2", MimeType_Woff2},
  };

  for (const auto& entry : table)
  {
    // The search is linear and stops at the first match. ".json" and ".nmf" both give Json, and
    // ".jpg" and ".jpeg" both give Jpeg.
    if (extension == entry.extension)
    {
      return entry.mime;
    }
  }

  // A name without any dot logs an empty extension, "".
  LOG(INFO) << "Unknown MIME type for extension \"" << extension << "\"";
  return MimeType_Binary;
}
}  // namespace SystemToolbox
}  // namespace Velkarn
