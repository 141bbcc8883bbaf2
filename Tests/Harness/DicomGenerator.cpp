/*
 * Builds DICOM Part-10 instances in memory with DCMTK: the spec's tags, a one-sample monochrome
 * layout, and either noise or a smooth image as pixel data. It then saves the file to a temporary
 * folder and returns its bytes. The pixel bytes depend only on the seed and the size.
 */
#include "Tests/Harness/DicomGenerator.h"

#include "Tests/Harness/TemporaryDirectory.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace TestHarness
{
namespace
{
void Put(DcmDataset& dataset, const DcmTagKey& tag, const std::string& value)
{
  if (dataset.putAndInsertString(tag, value.c_str()).bad())
  {
    throw std::runtime_error("cannot set a DICOM tag to " + value);
  }
}

// Rows, columns and bits of an unsigned image.
void PutPixelLayout(DcmDataset& dataset, size_t rows, size_t columns, unsigned bitsAllocated,
                    unsigned bitsStored)
{
  Put(dataset, DCM_Rows, std::to_string(rows));
  Put(dataset, DCM_Columns, std::to_string(columns));
  Put(dataset, DCM_BitsAllocated, std::to_string(bitsAllocated));
  Put(dataset, DCM_BitsStored, std::to_string(bitsStored));
  // The high bit is one below the stored bits, so 12 stored bits give 11. Pixel representation 0
  // means unsigned.
  Put(dataset, DCM_HighBit, std::to_string(bitsStored - 1));
  Put(dataset, DCM_PixelRepresentation, "0");
}

// One row of "size" pseudo-random bytes.
void PutRandomPixels(DcmDataset& dataset, size_t size, unsigned seed)
{
  std::vector<Uint8> pixels(size);
  // A multiply-and-add step on unsigned state, which wraps on overflow as unsigned arithmetic
  // defines. Each byte takes the bits above the low 16.
  unsigned state = seed * 2654435761u + 12345u;
  for (Uint8& pixel : pixels)
  {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<Uint8>(state >> 16);
  }
  PutPixelLayout(dataset, 1, size, 8, 8);
  if (dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()))
          .bad())
  {
    throw std::runtime_error("cannot set the pixel data");
  }
}

// A 12-bit image in 16-bit words, 512 columns wide when "size" allows: smooth
// structure that moves with the seed, plus 4 bits of noise.
void PutImagePixels(DcmDataset& dataset, size_t size, unsigned seed)
{
  const size_t count = size / 2;
  // Two bytes make one word. 1048576 bytes give 524288 words, a multiple of 512, so 1024 rows of
  // 512; 16 bytes give 8 words in one row of 8. Either way, count / columns below is exact.
  const size_t columns = (count % 512 == 0) ? 512 : count;
  std::vector<Uint16> pixels(count);
  uint32_t noise = seed * 2654435761u + 12345u;
  const double shift = seed % 97;
  for (size_t i = 0; i < count; i++)
  {
    const double x = static_cast<double>(i % columns) + shift;
    const double y = static_cast<double>(i / columns);
    noise = noise * 1664525u + 1013904223u;
    const double structure = 1000.0 + 400.0 * std::sin(x / 37.0) * std::cos(y / 53.0);
    // The structure stays between 600 and 1400, and the noise adds 0 to 15 from the top byte of
    // the state, so every value fits in the 12 stored bits.
    pixels[i] = static_cast<Uint16>(static_cast<unsigned>(structure) + ((noise >> 24) & 0x0f));
  }
  PutPixelLayout(dataset, count / columns, columns, 16, 12);
  if (dataset.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()))
          .bad())
  {
    throw std::runtime_error("cannot set the pixel data");
  }
}
}  // namespace

std::string MakeUid()
{
  // Room for more than the 64 characters a DICOM UID can have, plus its terminator.
  char uid[100];
  dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
  return uid;
}

std::string MakeDicomInstance(const DicomInstanceSpec& spec)
{
  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  Put(dataset, DCM_SOPClassUID, spec.sopClassUid);
  Put(dataset, DCM_SOPInstanceUID, spec.sopInstanceUid.empty() ? MakeUid() : spec.sopInstanceUid);
  Put(dataset, DCM_StudyInstanceUID, spec.studyInstanceUid.empty() ? MakeUid() : spec.studyInstanceUid);
  Put(dataset, DCM_SeriesInstanceUID, spec.seriesInstanceUid.empty() ? MakeUid() : spec.seriesInstanceUid);
  Put(dataset, DCM_PatientID, spec.patientId);
  Put(dataset, DCM_PatientName, spec.patientName);
  Put(dataset, DCM_InstanceNumber, std::to_string(spec.instanceNumber));
  Put(dataset, DCM_Modality, "OT");
  Put(dataset, DCM_StudyDate, "20240102");

  // DICOM values need an even length: 15 bytes become 16.
  const size_t size = spec.pixelDataSize + (spec.pixelDataSize % 2);
  Put(dataset, DCM_SamplesPerPixel, "1");
  Put(dataset, DCM_PhotometricInterpretation, "MONOCHROME2");
  if (spec.pixels == DicomInstanceSpec::Pixels::Image)
  {
    PutImagePixels(dataset, size, spec.seed);
  }
  else
  {
    PutRandomPixels(dataset, size, spec.seed);
  }

  TemporaryDirectory folder;
  const std::string path = folder.Child("instance.dcm");
  // saveFile writes the file meta header along with the dataset. The bytes are read back while the
  // folder is still in scope.
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad())
  {
    throw std::runtime_error("cannot write a DICOM file");
  }
  return ReadFileContent(path);
}
}  // namespace TestHarness
