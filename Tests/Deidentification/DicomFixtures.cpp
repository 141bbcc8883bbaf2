/*
 * Builds the DICOM inputs and reads back the outputs of the de-identification tests through DCMTK.
 * MakeInstance fills a small CT dataset with known identifiers, dates and a 2x2 16-bit image, lets
 * a test edit it, then hands it to Serialize, which drains an in-memory stream in chunks. Parse
 * reads bytes back into a DcmFileFormat, reporting a gtest failure and returning nullptr when they
 * do not parse. Get reads one attribute as a string.
 */
#include "Tests/Deidentification/DicomFixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace DicomFixtures
{
const char* const PATIENT_ID = "PAT-0042";
const char* const PATIENT_NAME = "Doe^Jane";
const char* const STUDY_UID = "1.2.826.0.1.3680043.9.7777.1";
const char* const SERIES_UID = "1.2.826.0.1.3680043.9.7777.1.2";
const char* const INSTANCE_UID = "1.2.826.0.1.3680043.9.7777.1.2.3";

namespace
{
void Put(DcmDataset& dataset, const DcmTagKey& tag, const char* value)
{
  // A throw stops MakeInstance itself. A failed assertion here would only return from this helper
  // and leave an incomplete fixture.
  if (dataset.putAndInsertString(tag, value).bad())
  {
    throw std::runtime_error("cannot set a fixture's attribute");
  }
}
}  // namespace

std::string MakeInstance(const std::function<void(DcmDataset&)>& edit, E_TransferSyntax transferSyntax)
{
  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  Put(dataset, DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
  Put(dataset, DCM_SOPInstanceUID, INSTANCE_UID);
  Put(dataset, DCM_StudyInstanceUID, STUDY_UID);
  Put(dataset, DCM_SeriesInstanceUID, SERIES_UID);
  Put(dataset, DCM_PatientID, PATIENT_ID);
  Put(dataset, DCM_PatientName, PATIENT_NAME);
  Put(dataset, DCM_PatientBirthDate, "19610412");
  Put(dataset, DCM_StudyDate, "20240102");
  Put(dataset, DCM_StudyTime, "101530");
  Put(dataset, DCM_Modality, "CT");
  Put(dataset, DCM_Manufacturer, "ACME");
  Put(dataset, DCM_InstitutionName, "Saint Elsewhere");
  Put(dataset, DCM_Rows, "2");
  Put(dataset, DCM_Columns, "2");
  Put(dataset, DCM_SamplesPerPixel, "1");
  Put(dataset, DCM_PhotometricInterpretation, "MONOCHROME2");
  Put(dataset, DCM_BitsAllocated, "16");
  Put(dataset, DCM_BitsStored, "12");
  Put(dataset, DCM_HighBit, "11");
  Put(dataset, DCM_PixelRepresentation, "0");
  const Uint16 pixels[] = {1, 2, 3, 4};
  if (dataset.putAndInsertUint16Array(DCM_PixelData, pixels, 4).bad())
  {
    throw std::runtime_error("cannot set the fixture's pixels");
  }
  // The edit runs after the defaults, so it can overwrite or remove any of them, as the refusal
  // cases do with the SOP Instance UID.
  if (edit)
  {
    edit(dataset);
  }
  return Serialize(file, transferSyntax);
}

std::string Serialize(DcmFileFormat& file, E_TransferSyntax transferSyntax, E_FileWriteMode writeMode)
{
  std::string bytes;
  // The buffer is only a staging area. Each time it fills, write returns EC_StreamNotifyClient,
  // and the loop empties the buffer into bytes and calls write again until another status comes
  // back.
  std::vector<char> buffer(64 * 1024);
  DcmOutputBufferStream stream(buffer.data(), buffer.size());
  file.transferInit();
  OFCondition status = EC_StreamNotifyClient;
  while (status == EC_StreamNotifyClient)
  {
    status = file.write(stream, transferSyntax, EET_ExplicitLength, nullptr, EGL_recalcGL, EPD_noChange, 0, 0,
                        0, writeMode);
    void* chunk = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(chunk, length);
    bytes.append(static_cast<const char*>(chunk), static_cast<size_t>(length));
  }
  // A deflated transfer syntax leaves its last bytes in the compressor.
  do
  {
    stream.flush();
    void* chunk = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(chunk, length);
    bytes.append(static_cast<const char*>(chunk), static_cast<size_t>(length));
  } while (!stream.isFlushed());
  file.transferEnd();
  if (status.bad())
  {
    throw std::runtime_error(std::string("cannot write a fixture: ") + status.text());
  }
  return bytes;
}

std::unique_ptr<DcmFileFormat> Parse(const std::string& bytes)
{
  auto file = std::make_unique<DcmFileFormat>();
  DcmInputBufferStream stream;
  // setEos tells the reader that no more bytes follow, so truncated input ends in a failing status
  // rather than a request for more data.
  stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  stream.setEos();
  file->transferInit();
  const OFCondition status = file->read(stream);
  file->transferEnd();
  if (status.bad())
  {
    ADD_FAILURE() << "the output does not parse: " << status.text();
    return nullptr;
  }
  return file;
}

std::string Get(DcmItem& item, const DcmTagKey& tag)
{
  OFString value;
  // A missing attribute leaves the value empty, so Get returns an empty string for both absent and
  // empty attributes; tests use tagExists to tell them apart.
  item.findAndGetOFStringArray(tag, value);
  return value.c_str();
}
}  // namespace DicomFixtures
