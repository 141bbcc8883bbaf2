#include "Tests/Harness/DicomGenerator.h"

#include "Tests/Harness/TemporaryDirectory.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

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
}  // namespace

std::string MakeUid()
{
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

  const size_t size = spec.pixelDataSize + (spec.pixelDataSize % 2);
  std::vector<Uint8> pixels(size);
  unsigned state = spec.seed * 2654435761u + 12345u;
  for (Uint8& pixel : pixels)
  {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<Uint8>(state >> 16);
  }
  Put(dataset, DCM_SamplesPerPixel, "1");
  Put(dataset, DCM_PhotometricInterpretation, "MONOCHROME2");
  Put(dataset, DCM_Rows, "1");
  Put(dataset, DCM_Columns, std::to_string(size));
  Put(dataset, DCM_BitsAllocated, "8");
  Put(dataset, DCM_BitsStored, "8");
  Put(dataset, DCM_HighBit, "7");
  Put(dataset, DCM_PixelRepresentation, "0");
  if (dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()))
          .bad())
  {
    throw std::runtime_error("cannot set the pixel data");
  }

  TemporaryDirectory folder;
  const std::string path = folder.Child("instance.dcm");
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad())
  {
    throw std::runtime_error("cannot write a DICOM file");
  }
  return ReadFileContent(path);
}
}  // namespace TestHarness
