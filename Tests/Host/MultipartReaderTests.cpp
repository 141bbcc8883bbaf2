// The multipart reader of the DICOMweb module reads bodies sent by anyone:
// malformed and truncated input must be refused, never read past its end.

#include "Host/Sources/MultipartReader.h"

#include <gtest/gtest.h>

using namespace VelkarnHost;

namespace
{
constexpr size_t kNoLimit = SIZE_MAX;
}  // namespace

TEST(MultipartReader, ReadsPartsAndTheirHeaders)
{
  const std::string body =
      "preamble\r\n--b1\r\nContent-Type: application/dicom\r\nX-Other:  spaced \r\n\r\nfirst\r\n"
      "--b1\r\n\r\nsecond with\r\nline\r\n--b1--\r\nepilogue";
  std::vector<MultipartPart> parts;
  ASSERT_EQ(MultipartResult_Success, ReadMultipart(body, "b1", kNoLimit, parts));
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ("first", parts[0].body);
  EXPECT_EQ("application/dicom", parts[0].headers["content-type"]);
  EXPECT_EQ("spaced", parts[0].headers["x-other"]);
  EXPECT_EQ("second with\r\nline", parts[1].body);
  EXPECT_TRUE(parts[1].headers.empty());
}

TEST(MultipartReader, ContentLengthKeepsABoundaryInsideTheContent)
{
  const std::string content = "abc\r\n--b1\r\ndef";
  const std::string body =
      "--b1\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content + "\r\n--b1--";
  std::vector<MultipartPart> parts;
  ASSERT_EQ(MultipartResult_Success, ReadMultipart(body, "b1", kNoLimit, parts));
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(content, parts[0].body);

  // A length that does not end on a delimiter is ignored.
  const std::string wrongLength = "--b1\r\nContent-Length: 2\r\n\r\nabcd\r\n--b1--";
  ASSERT_EQ(MultipartResult_Success, ReadMultipart(wrongLength, "b1", kNoLimit, parts));
  EXPECT_EQ("abcd", parts[0].body);
  const std::string hugeLength = "--b1\r\nContent-Length: 999999999999\r\n\r\nabcd\r\n--b1--";
  ASSERT_EQ(MultipartResult_Success, ReadMultipart(hugeLength, "b1", kNoLimit, parts));
  EXPECT_EQ("abcd", parts[0].body);
}

TEST(MultipartReader, RefusesMalformedBodies)
{
  const char* const bodies[] = {
      "",
      "no delimiter at all",
      "x--b1\r\n\r\ncontent\r\n--b1--",            // delimiter not at the start of a line
      "--b1",                                      // nothing after the delimiter
      "--b1\r\n",                                  // headers never end
      "--b1\r\nContent-Type: a\r\n",               // headers never end
      "--b1\r\nNo colon here\r\n\r\nx\r\n--b1--",  // bad header line
      "--b1\r\n\r\ncontent without its end",       // truncated
      "--b1garbage\r\n\r\nx\r\n--b1--",            // delimiter line with trailing text
  };
  for (const char* body : bodies)
  {
    std::vector<MultipartPart> parts;
    EXPECT_EQ(MultipartResult_Malformed, ReadMultipart(body, "b1", kNoLimit, parts)) << body;
  }
  std::vector<MultipartPart> parts;
  EXPECT_EQ(MultipartResult_Malformed, ReadMultipart("--\r\n\r\nx\r\n----", "", kNoLimit, parts));
}

TEST(MultipartReader, StopsAtThePartBeyondTheLimit)
{
  std::string threeParts;
  for (int i = 0; i < 3; i++)
  {
    threeParts += "--b1\r\n\r\npart" + std::to_string(i) + "\r\n";
  }
  threeParts += "--b1--";
  // A million empty parts: splitting stops at the limit, whatever follows.
  std::string manyEmpty;
  for (int i = 0; i < 1000000; i++)
  {
    manyEmpty += "--b1\r\n\r\n\r\n";
  }
  manyEmpty += "--b1--";

  struct
  {
    const std::string& body;
    size_t limit;
    MultipartResult result;
    size_t parts;
  } cases[] = {
      {threeParts, 3, MultipartResult_Success, 3},
      {threeParts, 2, MultipartResult_TooManyParts, 2},
      {threeParts, 1, MultipartResult_TooManyParts, 1},
      {manyEmpty, 10000, MultipartResult_TooManyParts, 10000},
  };
  for (const auto& item : cases)
  {
    std::vector<MultipartPart> parts;
    EXPECT_EQ(item.result, ReadMultipart(item.body, "b1", item.limit, parts)) << item.limit;
    EXPECT_EQ(item.parts, parts.size()) << item.limit;
  }
}

TEST(MultipartReader, RefusesAPartOfEndlessHeaderLines)
{
  const auto headerLines = [](size_t atLeast)
  {
    std::string lines;
    for (int i = 0; lines.size() < atLeast; i++)
    {
      lines += "X-Header-" + std::to_string(i) + ": value\r\n";
    }
    return lines;
  };
  std::vector<MultipartPart> parts;
  EXPECT_EQ(
      MultipartResult_Malformed,
      ReadMultipart("--b1\r\n" + headerLines(16 * 1024 + 1) + "\r\nx\r\n--b1--", "b1", kNoLimit, parts));
  EXPECT_EQ(MultipartResult_Success,
            ReadMultipart("--b1\r\n" + headerLines(8 * 1024) + "\r\nx\r\n--b1--", "b1", kNoLimit, parts));
}

TEST(MultipartReader, ReadsHeaderParameters)
{
  const std::string header = "multipart/related; type=\"application/dicom\"; Boundary=abc-123";
  EXPECT_EQ("application/dicom", GetHeaderParameter(header, "type"));
  EXPECT_EQ("abc-123", GetHeaderParameter(header, "boundary"));
  EXPECT_EQ("", GetHeaderParameter(header, "charset"));
  EXPECT_EQ("", GetHeaderParameter("multipart/related", "boundary"));
  EXPECT_EQ("x", GetHeaderParameter("a/b;boundary=\"x\";", "boundary"));
}

TEST(MultipartReader, SearchesLongPartsWindowByWindowAndTellsWhatItSearched)
{
  // Parts whose end is searched for (no Content-Length) over more than the
  // 4 MiB window: the closing delimiter before, across and after a window's
  // end. The parts are those read without being told, and what the reader
  // says it searched runs from the part's start, in order, and stops short
  // of the delimiter (which it reads again).
  constexpr size_t window = 4 << 20;
  const std::string head = "--b1\r\n\r\n";
  struct
  {
    size_t length;
    size_t windowsSearchedInVain;
  } cases[] = {{window - 7, 0}, {window - 6, 0},   {window - 3, 1},  {window - 1, 1},
               {window, 1},     {window + 100, 1}, {10 * window, 10}};
  for (const auto& item : cases)
  {
    const size_t length = item.length;
    const std::string body = head + std::string(length, 'x') + "\r\n--b1\r\n\r\nsecond\r\n--b1--";
    std::vector<MultipartPart> expected;
    ASSERT_EQ(MultipartResult_Success, ReadMultipart(body, "b1", kNoLimit, expected));

    std::vector<std::string_view> searched;
    std::vector<MultipartPart> parts;
    ASSERT_EQ(MultipartResult_Success,
              ReadMultipart(body, "b1", kNoLimit, parts,
                            [&](std::string_view range) { searched.push_back(range); }));
    ASSERT_EQ(2u, parts.size()) << length;
    EXPECT_EQ(length, parts[0].body.size());
    for (size_t i = 0; i < parts.size(); i++)
    {
      EXPECT_EQ(expected[i].body.data(), parts[i].body.data()) << length;
      EXPECT_EQ(expected[i].body.size(), parts[i].body.size()) << length;
    }
    const char* next = body.data() + head.size();
    for (const std::string_view range : searched)
    {
      EXPECT_EQ(next, range.data()) << length;
      next = range.data() + range.size();
    }
    EXPECT_LE(next, parts[0].body.data() + parts[0].body.size()) << length;
    EXPECT_EQ(item.windowsSearchedInVain, searched.size()) << length;
  }

  // Without any delimiter, the search for the first is told too.
  size_t searchedBytes = 0;
  std::vector<MultipartPart> parts;
  EXPECT_EQ(MultipartResult_Malformed,
            ReadMultipart(std::string(10 * window, 'x'), "b1", kNoLimit, parts,
                          [&](std::string_view range) { searchedBytes += range.size(); }));
  EXPECT_GT(searchedBytes, 9 * window);  // all but the last window
}
