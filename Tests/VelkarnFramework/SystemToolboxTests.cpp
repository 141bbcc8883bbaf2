/*
 * Tests SystemToolbox file reading, regular-file checks and MIME type detection on the real
 * filesystem. TemporaryDirectory creates a uniquely named folder under the system temp path and
 * deletes it, with everything inside, when the test ends. Failed reads go through
 * ExpectReadFileFails, which compares the error code and the details. RecordingHostContext
 * captures what ReadFile and AutodetectMimeType log.
 */
#include "VelkarnFramework/Sources/SystemToolbox.h"

#include "Tests/VelkarnFramework/RecordingHostContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace Velkarn;
using VelkarnFrameworkTests::RecordingHostContext;

namespace
{
// A fresh temporary directory, removed with everything in it.
class TemporaryDirectory
{
public:
  // unique_path replaces each % with a random hex digit, so separate runs get separate folders.
  TemporaryDirectory()
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("framework-%%%%-%%%%-%%%%"))
  {
    boost::filesystem::create_directory(path_);
  }

  ~TemporaryDirectory()
  {
    boost::system::error_code ignored;
    // The file that one test makes unreadable gets its owner permissions back before removal. The
    // error code absorbs failures, including when no such file exists.
    boost::filesystem::permissions(path_ / "unreadable", boost::filesystem::owner_all, ignored);
    // The overload taking an error code does not throw, which keeps the destructor from throwing.
    boost::filesystem::remove_all(path_, ignored);
  }

  std::string Write(const std::string& name, const std::string& content) const
  {
    const std::string path = (path_ / name).string();
    // Binary mode keeps "\r\n" and NUL bytes as written. The stream is closed when Write returns,
    // so the content is on disk before the path is used.
    std::ofstream file(path.c_str(), std::ios::binary);
    file.write(content.data(), content.size());
    return path;
  }

  std::string GetPath(const std::string& name) const { return (path_ / name).string(); }
  std::string GetPath() const { return path_.string(); }

private:
  boost::filesystem::path path_;
};

void ExpectReadFileFails(const std::string& path, ErrorCode code, const std::string& details)
{
  // This sentinel is kept whether or not the read throws. Passing false means no log line, as
  // ReadFileLogsOnlyWhenAsked shows.
  std::string content = "untouched";
  try
  {
    SystemToolbox::ReadFile(content, path, false);
    ADD_FAILURE() << "no exception for " << path;
  }
  catch (const VelkarnException& e)
  {
    EXPECT_EQ(code, e.GetErrorCode()) << path;
    EXPECT_EQ(details, e.GetDetails());
  }
}
}  // namespace

TEST(SystemToolbox, ReadFileGivesTheExactContent)
{
  TemporaryDirectory directory;
  // The length is given explicitly because the literal holds a NUL, which would otherwise cut the
  // string to one byte.
  const std::string binary("a\0b\r\n\xff", 6);
  const std::string large(100000, 'z');

  // The stale text must be replaced, not appended to.
  std::string content = "previous";
  SystemToolbox::ReadFile(content, directory.Write("binary", binary));
  EXPECT_EQ(binary, content);

  SystemToolbox::ReadFile(content, directory.Write("empty", ""));
  EXPECT_EQ("", content);

  SystemToolbox::ReadFile(content, directory.Write("large", large));
  EXPECT_EQ(large, content);

  // A symbolic link is followed.
  boost::filesystem::create_symlink(directory.GetPath("binary"), directory.GetPath("link"));
  EXPECT_TRUE(SystemToolbox::IsRegularFile(directory.GetPath("link")));
  SystemToolbox::ReadFile(content, directory.GetPath("link"));
  EXPECT_EQ(binary, content);
}

TEST(SystemToolbox, ReadFileRefusesWhatIsNotARegularFile)
{
  TemporaryDirectory directory;
  boost::filesystem::create_symlink(directory.GetPath("missing"), directory.GetPath("dangling"));

  // A directory, a missing path, a link to nothing, a device file and the empty string all fail
  // IsRegularFile. ReadFile reports each as ErrorCode_RegularFileExpected, with the path in the
  // details.
  for (const std::string& path : {directory.GetPath(), directory.GetPath("missing"),
                                  directory.GetPath("dangling"), std::string("/dev/null"), std::string("")})
  {
    EXPECT_FALSE(SystemToolbox::IsRegularFile(path)) << path;
    ExpectReadFileFails(path, ErrorCode_RegularFileExpected,
                        "The path does not point to a regular file: " + path);
  }
}

TEST(SystemToolbox, ReadFileOnUnreadableFileIsFileNotFound)
{
  // Root ignores permission bits, so the read would succeed and the check below could not hold.
  if (geteuid() == 0)
  {
    GTEST_SKIP() << "running as root: permissions do not stop reading";
  }

  TemporaryDirectory directory;
  const std::string path = directory.Write("unreadable", "secret");
  // With no permission bits the path is still a regular file, but opening it fails, and ReadFile
  // reports that as ErrorCode_InexistentFile.
  boost::filesystem::permissions(path, boost::filesystem::no_perms);

  EXPECT_TRUE(SystemToolbox::IsRegularFile(path));
  ExpectReadFileFails(path, ErrorCode_InexistentFile, "File not found: " + path);
}

TEST(SystemToolbox, ReadFileLogsOnlyWhenAsked)
{
  RecordingHostContext host;
  TemporaryDirectory directory;
  std::string content;

  // With the flag false the exception is thrown without any log line.
  EXPECT_THROW(SystemToolbox::ReadFile(content, directory.GetPath("missing"), false), VelkarnException);
  EXPECT_TRUE(host.GetLines().empty());

  EXPECT_THROW(SystemToolbox::ReadFile(content, directory.GetPath("missing"), true), VelkarnException);
  const std::vector<RecordingHostContext::Line> lines = host.GetLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(VelkarnPluginLogSeverity_Error, lines[0].first);
  // The logged text is a fixed prefix, then the exception's details, so the path comes after two
  // descriptions.
  EXPECT_EQ(
      "The specified path does not point to a regular file: The path does not point to a regular file: " +
          directory.GetPath("missing"),
      lines[0].second);
}

TEST(SystemToolbox, AutodetectMimeType)
{
  const struct
  {
    const char* path;
    MimeType mime;
  } cases[] = {
      {"/a.txt", MimeType_PlainText},
      {"/index.html", MimeType_Html},
      {"/a.xml", MimeType_Xml},
      {"/dashboard.css", MimeType_Css},
      {"/js/vue.min.js", MimeType_JavaScript},
      {"/a.json", MimeType_Json},
      {"/a.nmf", MimeType_Json},
      {"/a.pdf", MimeType_Pdf},
      {"/a.wasm", MimeType_WebAssembly},
      {"/a.nexe", MimeType_NaCl},
      {"/a.pexe", MimeType_PNaCl},
      {"/a.dcm", MimeType_Dicom},
      {"/a.jpg", MimeType_Jpeg},
      {"/a.jpeg", MimeType_Jpeg},
      {"/img/ajax-loader.gif", MimeType_Gif},
      {"/IMG/LOGO.PNG", MimeType_Png},  // extensions ignore case
      {"/a.pam", MimeType_Pam},
      {"/fonts/fontawesome-webfont.svg", MimeType_Svg},
      {"/fonts/fontawesome-webfont.woff", MimeType_Woff},
      {"/fonts/fontawesome-webfont.woff2", MimeType_Woff2},
      {"relative/name.tar.Json", MimeType_Json},  // the last dot counts
      {"/css/bootstrap.css.map", MimeType_Binary},
      {"/fonts/fontawesome-webfont.ttf", MimeType_Binary},
      {"/folder.html/file", MimeType_Binary},  // only the last component counts
      {"/", MimeType_Binary},
      {"/html", MimeType_Binary},
      {"/js/..", MimeType_Binary},
      {"", MimeType_Binary},
  };

  // The expected types show that only the extension after the last dot of the last path component
  // counts, matched without regard to case. Anything unmatched, including no extension, gives
  // MimeType_Binary.
  for (const auto& entry : cases)
  {
    EXPECT_EQ(entry.mime, SystemToolbox::AutodetectMimeType(entry.path)) << entry.path;
  }
}

TEST(SystemToolbox, UnknownExtensionWritesOneInfoLine)
{
  RecordingHostContext host;

  EXPECT_EQ(MimeType_Binary, SystemToolbox::AutodetectMimeType("/css/bootstrap.css.MAP"));
  EXPECT_EQ(MimeType_Binary, SystemToolbox::AutodetectMimeType("/"));
  EXPECT_EQ(MimeType_Binary, SystemToolbox::AutodetectMimeType("/js/.."));
  EXPECT_EQ(MimeType_Png, SystemToolbox::AutodetectMimeType("/a.png"));

  // Each unknown extension writes one Info line, quoting the lower-cased extension with its dot. A
  // path with no extension writes an empty one, and a recognised extension writes nothing.
  const std::vector<RecordingHostContext::Line> expected = {
      {VelkarnPluginLogSeverity_Info, "Unknown MIME type for extension \".map\""},
      {VelkarnPluginLogSeverity_Info, "Unknown MIME type for extension \"\""},
      {VelkarnPluginLogSeverity_Info, "Unknown MIME type for extension \"\""},
  };
  EXPECT_EQ(expected, host.GetLines());
}
