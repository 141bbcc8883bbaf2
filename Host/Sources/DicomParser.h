#pragma once

#include <map>
#include <string>

namespace VelkarnHost
{
// What the host keeps of a DICOM instance.
struct DicomSummary
{
  std::string sopInstanceUid;
  std::string sopClassUid;
  std::string seriesInstanceUid;
  std::string studyInstanceUid;
  std::string patientId;
  std::map<std::string, std::string> mainDicomTags;  // keyword -> value, only tags present
};

// Parses a DICOM file held in memory (the DCMTK adapter). False, with a reason
// in "error", when the bytes are not DICOM or lack one of the three UIDs that
// identify an instance. Thread-safe.
bool ParseDicomInstance(const std::string& content, DicomSummary& summary, std::string& error);
}  // namespace VelkarnHost
