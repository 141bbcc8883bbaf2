// Fuzz target of the reader of STOW-RS answers (JSON and the XML of the
// Native DICOM Model, libxml2). The first byte of the input chooses the
// media type announced with the answer (even: "application/dicom+json", odd:
// "application/dicom+xml"); the rest is the answer body.
//
// Whatever the answer: no crash, and an answer that is read names every
// instance by one UID.

#include "Plugin/StowRsAnswer.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }

  const std::string contentType = (data[0] % 2 == 0) ? "application/dicom+json" : "application/dicom+xml";
  const std::string body = FuzzSupport::ToText(data + 1, size - 1);

  StowRsAnswer answer;
  if (StowRsAnswer::Read(answer, body, contentType))
  {
    for (const auto* items : {&answer.referenced, &answer.failed})
    {
      for (const StowRsAnswer::Item& item : *items)
      {
        FuzzSupport::Require(item.sopInstanceUid.size() <= body.size(),
                             "a UID longer than the answer that holds it");
      }
    }
  }
  return 0;
}
