#pragma once

#include <string>
#include <vector>

// What the tests' STOW-RS destinations read of a request.
namespace TestHarness
{
// The SOP Instance UID of a DICOM file; empty when it does not parse.
std::string ReadSopInstanceUid(const std::string& dicom);

// The files of a multipart body, in order, delimited by the boundary of
// "contentType" (quoted or not); empty without a boundary.
std::vector<std::string> SplitMultipartBody(const std::string& body, const std::string& contentType);
}  // namespace TestHarness
