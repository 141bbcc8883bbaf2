// The multipart reader of the DICOMweb module reads bodies sent by anyone:
// malformed and truncated input must be refused, never read past its end.

#include "Host/Sources/MultipartReader.h"

#include <gtest/gtest.h>

using namespace VelkarnHost;

TEST(MultipartReader, ReadsPartsAndTheirHeaders)
{
  const std::string body =
      "preamble\r\n--b1\r\nContent-Type: application/dicom\r\nX-Other:  spaced \r\n\r\nfirst\r\n"
      "--b1\r\n\r\nsecond with\r\nline\r\n--b1--\r\nepilogue";
  std::vector<MultipartPart> parts;
  ASSERT_TRUE(ReadMultipart(body, "b1", parts));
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
  ASSERT_TRUE(ReadMultipart(body, "b1", parts));
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(content, parts[0].body);

  // A length that does not end on a delimiter is ignored.
  const std::string wrongLength = "--b1\r\nContent-Length: 2\r\n\r\nabcd\r\n--b1--";
  ASSERT_TRUE(ReadMultipart(wrongLength, "b1", parts));
  EXPECT_EQ("abcd", parts[0].body);
  const std::string hugeLength = "--b1\r\nContent-Length: 999999999999\r\n\r\nabcd\r\n--b1--";
  ASSERT_TRUE(ReadMultipart(hugeLength, "b1", parts));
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
    EXPECT_FALSE(ReadMultipart(body, "b1", parts)) << body;
  }
  std::vector<MultipartPart> parts;
  EXPECT_FALSE(ReadMultipart("--\r\n\r\nx\r\n----", "", parts));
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
