// The check that keeps DCMTK from allocating what an upload cannot hold: no
// element may announce more bytes than follow it, at any depth; and the
// parsing of DICOM bytes in memory that leaves long values where they are.

#include "Host/Sources/DicomElementLengths.h"
#include "Host/Sources/DicomParser.h"
#include "Host/Sources/TemporaryFile.h"
#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace VelkarnHost;

namespace
{
std::string Little16(uint16_t value)
{
  return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string Little32(uint32_t value)
{
  return Little16(static_cast<uint16_t>(value & 0xffff)) + Little16(static_cast<uint16_t>(value >> 16));
}

std::string Tag(uint16_t group, uint16_t element)
{
  return Little16(group) + Little16(element);
}

// Explicit VR little endian element with a 16-bit or 32-bit length field.
std::string Short(uint16_t group, uint16_t element, const char* vr, const std::string& value)
{
  return Tag(group, element) + vr + Little16(static_cast<uint16_t>(value.size())) + value;
}

std::string Long(uint16_t group, uint16_t element, const char* vr, uint32_t length,
                 const std::string& value = "")
{
  return Tag(group, element) + vr + std::string(2, '\0') + Little32(length) + value;
}

// Preamble, "DICM" and the meta information naming "transferSyntax".
std::string Header(const std::string& transferSyntax)
{
  std::string syntax = transferSyntax;
  if (syntax.size() % 2 == 1)
  {
    syntax.push_back('\0');
  }
  return std::string(128, '\0') + "DICM" + Short(0x0002, 0x0010, "UI", syntax);
}

const std::string explicitLittle = "1.2.840.10008.1.2.1";
const std::string uids = Short(0x0008, 0x0018, "UI", "1.2.3.4\0") + Short(0x0020, 0x000d, "UI", "1.2.3\0") +
                         Short(0x0020, 0x000e, "UI", "1.2.3.5\0");

// Elements over more than one of the windows through which a file is read.
std::string ManySmallElements()
{
  std::string elements;
  for (int i = 0; i < 10000; i++)
  {
    elements += Long(0x0009, 0x1001, "OB", 4, "abcd");
  }
  return elements;
}
}  // namespace

TEST(DicomElementLengths, ElementsThatCannotFitAreRefusedAtAnyDepth)
{
  const std::string item = Tag(0xfffe, 0xe000);
  const std::string undefined = Little32(0xffffffff);
  struct
  {
    const char* what;
    std::string content;
    bool fits;
  } cases[] = {
      {"generated instance", TestHarness::MakeDicomInstance(TestHarness::DicomInstanceSpec()), true},
      {"values that fit", Header(explicitLittle) + uids + Long(0x7fe0, 0x0010, "OW", 4, "abcd"), true},
      {"pixel data announcing 4 GiB",
       Header(explicitLittle) + uids + Long(0x7fe0, 0x0010, "OW", 0xfffffff0, "ab"), false},
      {"one byte too long", Header(explicitLittle) + uids + Long(0x7fe0, 0x0010, "OW", 5, "abcd"), false},
      {"meta information", std::string(128, '\0') + "DICM" + Long(0x0002, 0x0001, "OB", 0x7fffffff), false},
      {"inside an item of an undefined sequence",
       Header(explicitLittle) + uids + Long(0x0008, 0x1140, "SQ", 0xffffffff) + item + undefined +
           Long(0x0009, 0x1001, "OB", 0x7fffffff, "x"),
       false},
      {"inside a sequence of defined length",
       Header(explicitLittle) + uids + Long(0x0008, 0x1140, "SQ", 20) + item + Little32(12) +
           Long(0x0009, 0x1001, "OB", 0x7fffffff),
       false},
      {"an encapsulated fragment",
       Header(explicitLittle) + uids + Long(0x7fe0, 0x0010, "OB", 0xffffffff) + item + Little32(0) + item +
           Little32(0x40000000) + "jpeg",
       false},
      {"implicit VR", Header("1.2.840.10008.1.2") + Tag(0x0008, 0x0018) + Little32(0x7ffffff0) + "1.2",
       false},
      {"no meta information", Long(0x7fe0, 0x0010, "OW", 0x7ffffff0, "ab"), false},
      {"many elements that fit", Header(explicitLittle) + uids + ManySmallElements(), true},
      {"many elements, the last one byte too long",
       Header(explicitLittle) + uids + ManySmallElements() + Long(0x0009, 0x1001, "OB", 5, "abcd"), false},
  };
  TestHarness::TemporaryDirectory folder;
  for (const auto& item : cases)
  {
    std::string error;
    EXPECT_EQ(item.fits, CheckElementLengths(item.content, error)) << item.what << ": " << error;

    // The same content in a file, as a large upload is read: the same verdict.
    int createError = 0;
    const auto file = TemporaryFile::Create(folder.GetPath(), createError);
    ASSERT_TRUE(file && file->Append(item.content.data(), item.content.size())) << createError;
    std::string fileError;
    EXPECT_EQ(item.fits, CheckElementLengths(file->GetDescriptor(), file->GetSize(), fileError)) << item.what;
    EXPECT_EQ(error, fileError) << item.what;
    DicomSummary fromFile;
    DicomSummary fromMemory;
    std::string parseError;
    EXPECT_EQ(ParseDicomInstance(item.content, fromMemory, parseError),
              ParseDicomFile(*file, fromFile, parseError))
        << item.what;
    EXPECT_EQ(fromMemory.sopInstanceUid, fromFile.sopInstanceUid) << item.what;

    if (!item.fits)
    {
      EXPECT_NE(std::string::npos, error.find("announces")) << item.what;
      DicomSummary summary;
      std::string parseError;
      EXPECT_FALSE(ParseDicomInstance(item.content, summary, parseError)) << item.what;
      EXPECT_NE(std::string::npos, parseError.find("announces")) << item.what << ": " << parseError;
    }
  }
}

TEST(DicomParser, LongValuesLeftInMemoryAreReadBackWhenAsked)
{
  // A description longer than the few KiB that DCMTK reads at once, in a
  // file that lies inside a larger buffer, as a part inside a body: DCMTK
  // reads it back from the file's own bytes, not from the buffer's.
  const std::string description(20000, 'd');
  const std::string dicom = Header(explicitLittle) + Short(0x0008, 0x0018, "UI", "1.2.3.4\0") +
                            Short(0x0008, 0x1030, "LO", description) +
                            Short(0x0020, 0x000d, "UI", "1.2.3\0") + Short(0x0020, 0x000e, "UI", "1.2.3.5\0");
  const std::string body = "\r\n--b1\r\n\r\n" + dicom + "\r\n--b1--";
  const std::string_view part = std::string_view(body).substr(body.find(dicom), dicom.size());

  DicomSummary summary;
  std::string error;
  ASSERT_TRUE(ParseDicomInstance(part, summary, error)) << error;
  EXPECT_EQ("1.2.3.4", summary.sopInstanceUid);
  EXPECT_EQ(description, summary.mainDicomTags["StudyDescription"]);
}
