// The generator on input that is hard to escape, read back through the
// plug-in's own lookup code. This executable is linked with tables generated
// from Tests/WebApplication/Fixtures (see CMakeLists.txt), not with the web
// application's.

#include "WebApplication/EmbeddedResources.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

namespace
{
using namespace Velkarn::EmbeddedResources;

const std::string FIXTURES = FIXTURES_DIR;

std::string ReadFixture(const std::string& name)
{
  std::ifstream stream(FIXTURES + "/" + name, std::ios::binary);
  EXPECT_TRUE(stream.good()) << "cannot open " << name;
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

const std::string TRICKY_PATH = "/tricky \"path\" with \\ and ?\?= spaces";
const std::string UTF8_PATH = "/\xc3\xa9t\xc3\xa9";

TEST(EmbeddedResourcesGenerator, BytesAndPathsSurviveTheRoundTrip)
{
  const struct
  {
    std::string path;
    const char* fixture;
  } cases[] = {
      {"/all-bytes.bin", "all-bytes.bin"},  // every byte value, escapes across line breaks
      {"/A", "all-bytes.bin"},
      {TRICKY_PATH,
       "tricky.txt"},  // escapes followed by digits, NUL, trigraph-like text, quotes, backslashes
      {UTF8_PATH, "tricky.txt"},
      {"/empty", "empty.txt"},
      {"/z", "empty.txt"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.path);
    const std::string expected = ReadFixture(c.fixture);
    std::string content;
    GetDirectoryResource(content, DirectoryResourceId_Application, c.path);
    EXPECT_TRUE(content == expected);
    EXPECT_EQ(expected.size(), GetDirectoryResourceSize(DirectoryResourceId_Application, c.path));
  }

  std::string script;
  GetFileResource(script, FileResourceId_ExplorerScript);
  EXPECT_TRUE(script == ReadFixture("tricky.txt"));

  std::string empty = "x";
  GetDirectoryResource(empty, DirectoryResourceId_WebLibrary, "/only");
  EXPECT_TRUE(empty.empty());
}

TEST(EmbeddedResourcesGenerator, TablesAreSortedByUnsignedBytesWhateverTheArgumentOrder)
{
  // Bytes above 0x7f sort after ASCII; upper case before lower case.
  std::list<std::string> listing;
  ListResources(listing, DirectoryResourceId_Application);
  EXPECT_EQ((std::list<std::string>{"/A", "/all-bytes.bin", "/empty", TRICKY_PATH, "/z", UTF8_PATH}),
            listing);

  // The lookup's binary search relies on that order: every entry is found.
  for (const std::string& path : listing)
  {
    EXPECT_NO_THROW(GetDirectoryResourceSize(DirectoryResourceId_Application, path)) << path;
  }
  EXPECT_THROW(GetDirectoryResourceSize(DirectoryResourceId_Application, "/\xc3"), Velkarn::VelkarnException);
}

// Runs the generator; returns its exit status (-1 if it did not exit).
int RunGenerator(const std::string& arguments)
{
  const int status =
      std::system((std::string("'") + GENERATOR_PATH + "' " + arguments + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exists(const std::string& path)
{
  return std::ifstream(path).good();
}

TEST(EmbeddedResourcesGenerator, BadInvocationsFailWithoutLeavingAnOutput)
{
  ASSERT_EQ(0, std::system("mkdir -p '" SCRATCH_DIR "'"));
  const std::string output = std::string(SCRATCH_DIR) + "/Tables.cpp";
  const std::string tricky = "'" + FIXTURES + "/tricky.txt'";

  const struct
  {
    std::string arguments;  // after the output file
    const char* why;
  } cases[] = {
      {"--folder 0 /a '" + FIXTURES + "/no-such-file'", "missing source file"},
      {"--folder 0 a " + tricky, "path without leading slash"},
      {"--folder 0 '' " + tricky, "empty path"},
      {"--folder 0 /a " + tricky + " --folder 0 /a " + tricky, "same path twice in a folder"},
      {"--folder 1 /a " + tricky, "folder numbering with a gap"},
      {"--file 1 " + tricky, "file numbering with a gap"},
      {"--file 0 " + tricky + " --file 0 " + tricky, "same file twice"},
      {"--folder x /a " + tricky, "identifier that is no number"},
      {"--folder 0 /a", "incomplete arguments"},
      {"--directory 0 /a " + tricky, "unknown option"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.why);
    std::remove(output.c_str());
    EXPECT_EQ(1, RunGenerator("'" + output + "' " + c.arguments));
    EXPECT_FALSE(Exists(output));
    EXPECT_FALSE(Exists(output + ".tmp"));
  }

  EXPECT_EQ(1, RunGenerator(""));

  // The same tool with sound arguments does write the tables.
  std::remove(output.c_str());
  EXPECT_EQ(0, RunGenerator("'" + output + "' --file 0 " + tricky + " --folder 0 /a " + tricky));
  EXPECT_TRUE(Exists(output));
  EXPECT_FALSE(Exists(output + ".tmp"));
}
}  // namespace
