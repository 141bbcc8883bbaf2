#pragma once

#include <cstddef>
#include <memory>
#include <string>

class DcmFileFormat;

// The adapter to DCMTK's parser and writer: DICOM bytes in memory to a
// DcmFileFormat and back.
namespace Deidentification
{
// Parses "size" bytes (a Part-10 file, or a bare dataset in any transfer
// syntax DCMTK recognises). nullptr when they are not DICOM.
//
// The first call turns on DCMTK's process-wide dcmEnableUnknownVRConversion
// (as velkarn-host does): converters write known attributes with VR UN, and
// the rules need a UID or a date as such, not as bytes.
std::unique_ptr<DcmFileFormat> ReadDicom(const void* data, size_t size);

// Writes the dataset of "file" as a Part-10 file in the transfer syntax it was
// read in, with a new File Meta Information (SOP class and instance from the
// dataset, this library's implementation identifiers) and a preamble of
// zeros. False when DCMTK cannot write it.
bool WriteDicom(DcmFileFormat& file, std::string& bytes);

// The implementation identifiers written in the File Meta Information.
extern const char* const IMPLEMENTATION_CLASS_UID;
extern const char* const IMPLEMENTATION_VERSION_NAME;
}  // namespace Deidentification
