/*
 * Reads what a STOW-RS request carries. It splits a multipart body at its boundary into raw parts,
 * and it reads the SOP Instance UID of a DICOM file with DCMTK from memory, without writing a
 * file.
 */
#include "Tests/Harness/StowBodies.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>

namespace TestHarness
{
std::string ReadSopInstanceUid(const std::string& dicom)
{
  DcmInputBufferStream stream;
  // setEos tells DCMTK the buffer holds the whole input, so read does not wait for more;
  // transferInit and transferEnd bracket the read.
  stream.setBuffer(dicom.data(), static_cast<offile_off_t>(dicom.size()));
  stream.setEos();
  DcmFileFormat file;
  file.transferInit();
  const OFCondition read = file.read(stream);
  file.transferEnd();
  OFString uid;
  if (read.bad() || file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad())
  {
    return "";
  }
  return uid.c_str();
}

std::vector<std::string> SplitMultipartBody(const std::string& body, const std::string& contentType)
{
  std::vector<std::string> parts;
  const size_t position = contentType.find("boundary=");
  if (position == std::string::npos)
  {
    return parts;
  }
  // Example: 'multipart/related; boundary="abc"; type=x' gives '"abc"; type=x', which is cut at
  // ';' to '"abc"' and unquoted to abc, so parts are delimited by "--abc".
  std::string boundary = contentType.substr(position + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
  {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  const std::string delimiter = "--" + boundary;
  size_t start = body.find(delimiter);
  while (start != std::string::npos)
  {
    // Each part's own headers end at its first blank line and are dropped, and the part ends at
    // the CRLF before the next delimiter. start then moves onto that delimiter. The closing
    // "--abc--" has no further delimiter after it, so the loop stops there.
    const size_t headersEnd = body.find("\r\n\r\n", start);
    const size_t next = body.find("\r\n" + delimiter, start + delimiter.size());
    if (headersEnd == std::string::npos || next == std::string::npos || headersEnd > next)
    {
      break;
    }
    parts.push_back(body.substr(headersEnd + 4, next - headersEnd - 4));
    start = next + 2;
  }
  return parts;
}
}  // namespace TestHarness
