// Writes one work set of the end-to-end synchronisation benchmark:
//   ZenbarMakeWorkSet FOLDER COUNT INSTANCE_BYTES BOUNDARY [random|image]
// FOLDER receives body-NNNNN.bin files, each a multipart/related body of
// "application/dicom" parts of about 5 MiB (the STOW-RS request that curl
// posts), and "manifest", written last, with the count and the total bytes
// of DICOM files. A folder that already holds a manifest is reused.
//
// Each instance is a valid DICOM file of about INSTANCE_BYTES bytes with
// UIDs of its own; instances are grouped 100 to a series and 1,000 to a study.
// Its pixel data is pseudo-random bytes by default (gzip cannot shrink them: the
// worst case for the managed server's compressed uploads), or with "image" a
// 16-bit image with smooth structure and 4 bits of noise, which compresses
// about as a real radiograph does.

#include "Tests/Harness/DicomGenerator.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace
{
const uint64_t BODY_BYTES = 5 * 1024 * 1024;

std::string BodyPath(const std::string& folder, unsigned index)
{
  char name[32];
  std::snprintf(name, sizeof(name), "body-%05u.bin", index);
  return folder + "/" + name;
}

// The pixel-data size that makes a file of "instanceBytes" bytes: the rest of
// the file does not depend on the pixel-data size, so one probe suffices.
size_t FindPixelDataSize(size_t instanceBytes, TestHarness::DicomInstanceSpec::Pixels pixels)
{
  TestHarness::DicomInstanceSpec probe;
  probe.pixelDataSize = 2;
  probe.pixels = pixels;
  const size_t overhead = TestHarness::MakeDicomInstance(probe).size() - 2;
  if (instanceBytes <= overhead + 2)
  {
    throw std::runtime_error("instances must be larger than " + std::to_string(overhead + 2) + " bytes");
  }
  return (instanceBytes - overhead) & ~static_cast<size_t>(1);
}

void WriteWorkSet(const std::string& folder, unsigned count, size_t instanceBytes,
                  const std::string& boundary, TestHarness::DicomInstanceSpec::Pixels pixels)
{
  std::filesystem::create_directories(folder);
  const size_t pixelDataSize = FindPixelDataSize(instanceBytes, pixels);

  TestHarness::DicomInstanceSpec spec;
  spec.patientId = "BENCHMARK";
  spec.pixelDataSize = pixelDataSize;
  spec.pixels = pixels;

  uint64_t totalBytes = 0;
  unsigned bodies = 0;
  std::string body;
  for (unsigned i = 0; i < count; i++)
  {
    if (i % 1000 == 0)
    {
      spec.studyInstanceUid = TestHarness::MakeUid();
    }
    if (i % 100 == 0)
    {
      spec.seriesInstanceUid = TestHarness::MakeUid();
    }
    spec.sopInstanceUid.clear();
    spec.instanceNumber = static_cast<int>(i % 100) + 1;
    spec.seed = i;
    const std::string dicom = TestHarness::MakeDicomInstance(spec);
    totalBytes += dicom.size();

    body += "--" + boundary +
            "\r\nContent-Type: application/dicom\r\nContent-Length: " + std::to_string(dicom.size()) +
            "\r\n\r\n";
    body += dicom;
    body += "\r\n";

    if (body.size() >= BODY_BYTES || i + 1 == count)
    {
      body += "--" + boundary + "--\r\n";
      std::ofstream file(BodyPath(folder, bodies++), std::ios::binary);
      file.write(body.data(), static_cast<std::streamsize>(body.size()));
      if (!file)
      {
        throw std::runtime_error("cannot write in " + folder);
      }
      body.clear();
    }
  }

  std::ofstream manifest(folder + "/manifest");
  manifest << "instances " << count << "\nbytes " << totalBytes << "\nbodies " << bodies << "\n";
  if (!manifest)
  {
    throw std::runtime_error("cannot write the manifest in " + folder);
  }
}
}  // namespace

int main(int argc, char** argv)
{
  const std::string pixels = argc == 6 ? argv[5] : "random";
  if ((argc != 5 && argc != 6) || (pixels != "random" && pixels != "image"))
  {
    std::cerr << "usage: " << argv[0] << " FOLDER COUNT INSTANCE_BYTES BOUNDARY [random|image]" << std::endl;
    return 2;
  }
  try
  {
    const std::string folder = argv[1];
    if (std::filesystem::exists(folder + "/manifest"))
    {
      return 0;
    }
    WriteWorkSet(folder, static_cast<unsigned>(std::stoul(argv[2])), std::stoul(argv[3]), argv[4],
                 pixels == "image" ? TestHarness::DicomInstanceSpec::Pixels::Image
                                   : TestHarness::DicomInstanceSpec::Pixels::Random);
    return 0;
  }
  catch (const std::exception& e)
  {
    std::cerr << "ZenbarMakeWorkSet: " << e.what() << std::endl;
    return 1;
  }
}
