#pragma once

#include <map>
#include <string>
#include <string_view>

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

// Parses a DICOM file held in memory or mapped from a file (the DCMTK
// adapter). False, with a reason in "error", when the bytes are not DICOM or
// lack one of the three UIDs that identify an instance. Values longer than a
// few KiB (the pixel data) are neither copied nor read. Thread-safe.
bool ParseDicomInstance(std::string_view content, DicomSummary& summary, std::string& error);

class TemporaryFile;

// The same for a DICOM file on disk: only the values that the summary needs
// are read into memory, so a GiB instance costs a few KiB.
bool ParseDicomFile(const TemporaryFile& file, DicomSummary& summary, std::string& error);
}  // namespace VelkarnHost
