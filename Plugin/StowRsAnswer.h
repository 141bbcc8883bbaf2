#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The answer of a STOW-RS store, in JSON ("application/dicom+json") or in XML
// ("application/dicom+xml", which some archives give whatever the request
// accepted): the instances that the destination stored, and those that it
// did not, each with its reason.
struct StowRsAnswer
{
  struct Item
  {
    std::string sopInstanceUid;  // Referenced SOP Instance UID (0008,1155)
    bool hasReason = false;
    // Failure Reason (0008,1197) of a failed item, Warning Reason (0008,1196)
    // of a referenced one.
    uint16_t reason = 0;
  };

  std::vector<Item> referenced;  // Referenced SOP Sequence (0008,1199)
  std::vector<Item> failed;      // Failed SOP Sequence (0008,1198)

  // Reads "body". XML when "contentType" names an XML media type or the body
  // starts with "<" (leading spaces aside), JSON otherwise. Either sequence
  // may be missing, not both; every item of either must name exactly one
  // SOP Instance UID, and a reason, if present, must be one 16-bit number.
  // False, "target" unspecified, for anything else (hostile XML included:
  // see Plugin/NativeDicomXml.h). Pure; safe from any thread.
  static bool Read(StowRsAnswer& target, const std::string& body, const std::string& contentType);
};
