#pragma once

#include <cstddef>
#include <string>

namespace TestHarness
{
// What a generated DICOM instance holds. Empty UIDs are generated.
struct DicomInstanceSpec
{
  std::string sopInstanceUid;
  std::string seriesInstanceUid;
  std::string studyInstanceUid;
  std::string patientId = "TEST-PATIENT";
  std::string patientName = "Test^Patient";
  std::string sopClassUid = "1.2.840.10008.5.1.4.1.1.7";  // Secondary Capture Image Storage
  int instanceNumber = 1;
  size_t pixelDataSize = 16;  // bytes of pixel data (rounded up to even), a few bytes to several MiB
  unsigned seed = 0;          // varies the pixel bytes

  // Random: 8-bit pseudo-random bytes, which no compressor can shrink (a
  // worst case). Image: a 16-bit image with smooth structure and 4 bits of
  // noise, which compresses about as a real radiograph does.
  enum class Pixels
  {
    Random,
    Image
  };
  Pixels pixels = Pixels::Random;
};

// A valid DICOM Part-10 file (DCMTK), explicit VR little endian. Throws
// std::runtime_error on failure.
std::string MakeDicomInstance(const DicomInstanceSpec& spec);

// A new, globally unique UID.
std::string MakeUid();
}  // namespace TestHarness
