// What the index reads from uploaded DICOM files that are valid but unusual.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"

#include <gtest/gtest.h>

using namespace TestHarness;

namespace
{
// Rewrites the first element of the data set with this tag (group and
// element, little endian) from its explicit VR to UN, as some converters
// write known tags: "UN", two reserved bytes, a 32-bit length.
std::string EncodeAsUnknown(const std::string& dicom, uint16_t group, uint16_t element)
{
  const std::string tag{static_cast<char>(group & 0xff), static_cast<char>(group >> 8),
                        static_cast<char>(element & 0xff), static_cast<char>(element >> 8)};
  // The data set starts after the file meta information (group 0002).
  const size_t position = dicom.find(tag, 132);
  EXPECT_NE(std::string::npos, position);
  const size_t length =
      static_cast<unsigned char>(dicom[position + 6]) | static_cast<unsigned char>(dicom[position + 7]) << 8;
  std::string rewritten = dicom.substr(0, position) + tag + "UN" + std::string(2, '\0');
  for (int shift = 0; shift < 32; shift += 8)
  {
    rewritten.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  return rewritten + dicom.substr(position + 8);
}
}  // namespace

TEST(HostDicom, KnownTagsWrittenWithVrUnAreReadWithTheirDictionaryVr)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());

  DicomInstanceSpec spec;
  spec.sopInstanceUid = "1.2.826.0.1.3680043.10.999.7.1";
  spec.patientId = "UN-PATIENT";
  spec.instanceNumber = 12;
  const std::string plain = MakeDicomInstance(spec);
  std::string unknown = EncodeAsUnknown(plain, 0x0008, 0x0018);  // SOPInstanceUID
  unknown = EncodeAsUnknown(unknown, 0x0010, 0x0020);            // PatientID
  unknown = EncodeAsUnknown(unknown, 0x0020, 0x0013);            // InstanceNumber
  ASSERT_NE(plain, unknown);

  const HttpTestAnswer stored = client.Post("/instances", unknown);
  ASSERT_EQ(200, stored.status) << stored.body;
  const std::string id = stored.ToJson()["ID"].asString();
  const Json::Value tags = client.Get("/instances/" + id).ToJson()["MainDicomTags"];
  EXPECT_EQ(spec.sopInstanceUid, tags["SOPInstanceUID"].asString());
  EXPECT_EQ(spec.patientId, tags["PatientID"].asString());
  EXPECT_EQ("12", tags["InstanceNumber"].asString());
  EXPECT_TRUE(client.Get("/instances/" + id + "/file").body == unknown) << "the file was not kept as sent";

  // The same instance written plainly is the same instance.
  const HttpTestAnswer again = client.Post("/instances", plain);
  EXPECT_EQ(id, again.ToJson()["ID"].asString());
  EXPECT_EQ("AlreadyStored", again.ToJson()["Status"].asString());
}
