#pragma once

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <functional>
#include <memory>
#include <string>

// Small DICOM instances made with DCMTK for the tests, and the reading back of
// what the library wrote (with DCMTK directly, not through the library).
namespace DicomFixtures
{
// A CT image of a few pixels with the usual identifying attributes (patient,
// study, series and instance UIDs, dates, institution...), then whatever
// "edit" adds or changes. Throws std::runtime_error when DCMTK fails.
std::string MakeInstance(const std::function<void(DcmDataset&)>& edit = nullptr,
                         E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit);

// "file" as a Part-10 file. Throws std::runtime_error when DCMTK fails.
std::string Serialize(DcmFileFormat& file, E_TransferSyntax transferSyntax,
                      E_FileWriteMode writeMode = EWM_fileformat);

// Parses a Part-10 file; fails the current test (and returns nullptr) when
// it cannot be parsed.
std::unique_ptr<DcmFileFormat> Parse(const std::string& bytes);

// The value of "tag" at the top level ("" when absent or empty).
std::string Get(DcmItem& item, const DcmTagKey& tag);

// The original values MakeInstance writes.
extern const char* const PATIENT_ID;
extern const char* const PATIENT_NAME;
extern const char* const STUDY_UID;
extern const char* const SERIES_UID;
extern const char* const INSTANCE_UID;
}  // namespace DicomFixtures
