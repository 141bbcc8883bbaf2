#include "Host/Sources/DicomParser.h"

#include "Host/Sources/DicomElementLengths.h"
#include "Host/Sources/DicomMemoryStream.h"
#include "Host/Sources/TemporaryFile.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/oflog/oflog.h>

#include <mutex>

namespace VelkarnHost
{
namespace
{
struct MainTag
{
  const char* keyword;
  DcmTagKey tag;
};

const MainTag mainTags_[] = {
    {"SOPInstanceUID", DCM_SOPInstanceUID},     {"SOPClassUID", DCM_SOPClassUID},
    {"InstanceNumber", DCM_InstanceNumber},     {"SeriesInstanceUID", DCM_SeriesInstanceUID},
    {"StudyInstanceUID", DCM_StudyInstanceUID}, {"PatientID", DCM_PatientID},
    {"PatientName", DCM_PatientName},           {"StudyDate", DCM_StudyDate},
    {"StudyDescription", DCM_StudyDescription}, {"SeriesDescription", DCM_SeriesDescription},
    {"AccessionNumber", DCM_AccessionNumber},   {"Modality", DCM_Modality},
    {"SeriesNumber", DCM_SeriesNumber},
};

std::once_flag configured_;

std::string GetString(DcmDataset& dataset, const DcmTagKey& tag)
{
  OFString value;
  if (dataset.findAndGetOFStringArray(tag, value).good())
  {
    return std::string(value.c_str(), value.length());
  }
  return "";
}

void Configure()
{
  std::call_once(configured_,
                 []
                 {
                   // DCMTK would otherwise print its own warnings about odd files on stderr.
                   OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
                   // Converters write known tags with VR UN in explicit VR files; read as
                   // bytes, a UID would come out hex-escaped. Only what the index reads
                   // changes: the file is stored as it came.
                   dcmEnableUnknownVRConversion.set(OFTrue);
                 });
}

// Reads the data set from "stream" and what the host keeps of it. Values
// longer than DCM_MaxReadLength are not loaded when the stream can come back
// for them (a file, or bytes in memory): a large instance then costs little
// memory.
bool Summarize(DcmInputStream& stream, DicomSummary& summary, std::string& error)
{
  DcmFileFormat file;
  file.transferInit();
  const OFCondition status = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
  file.transferEnd();
  if (status.bad())
  {
    error = std::string("not a DICOM file: ") + status.text();
    return false;
  }

  DcmDataset& dataset = *file.getDataset();
  summary = DicomSummary();
  for (const MainTag& mainTag : mainTags_)
  {
    if (dataset.tagExists(mainTag.tag))
    {
      summary.mainDicomTags[mainTag.keyword] = GetString(dataset, mainTag.tag);
    }
  }
  summary.sopInstanceUid = GetString(dataset, DCM_SOPInstanceUID);
  summary.sopClassUid = GetString(dataset, DCM_SOPClassUID);
  summary.seriesInstanceUid = GetString(dataset, DCM_SeriesInstanceUID);
  summary.studyInstanceUid = GetString(dataset, DCM_StudyInstanceUID);
  summary.patientId = GetString(dataset, DCM_PatientID);

  if (summary.sopInstanceUid.empty() || summary.seriesInstanceUid.empty() || summary.studyInstanceUid.empty())
  {
    error = "a DICOM instance needs SOPInstanceUID, SeriesInstanceUID and StudyInstanceUID";
    return false;
  }
  return true;
}
}  // namespace

bool ParseDicomInstance(std::string_view content, DicomSummary& summary, std::string& error)
{
  Configure();
  if (content.empty())
  {
    error = "empty body";
    return false;
  }

  std::string lengthError;
  if (!CheckElementLengths(content, lengthError))
  {
    error = "not a DICOM file: " + lengthError;
    return false;
  }

  DicomMemoryInputStream stream(content);
  return Summarize(stream, summary, error);
}

bool ParseDicomFile(const TemporaryFile& file, DicomSummary& summary, std::string& error)
{
  Configure();
  if (file.GetSize() == 0)
  {
    error = "empty body";
    return false;
  }

  std::string lengthError;
  if (!CheckElementLengths(file.GetDescriptor(), file.GetSize(), lengthError))
  {
    error = "not a DICOM file: " + lengthError;
    return false;
  }

  DcmInputFileStream stream(file.GetProcessPath().c_str());
  if (stream.status().bad())
  {
    error = std::string("cannot read the uploaded file: ") + stream.status().text();
    return false;
  }
  return Summarize(stream, summary, error);
}
}  // namespace VelkarnHost
