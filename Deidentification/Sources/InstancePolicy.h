#pragma once

#include <string>

class DcmDataset;

namespace Deidentification
{
// Why an instance that was parsed cannot be de-identified safely; empty when
// it can. Looked at before anything is changed.
//  - its pixels may show identifying text (Burned In Annotation "YES", or a
//    SOP class that commonly carries such text: ultrasound, secondary capture,
//    every visible-light class including video, unless Burned In Annotation
//    says "NO"), unless "sendPossiblyBurnedIn";
//  - it is an encapsulated document (PDF, CDA, 3D models: free content);
//  - it holds a Content Sequence (a structured report), which the Basic
//    Profile replaces, leaving a document without content.
std::string FindRefusal(DcmDataset& dataset, bool sendPossiblyBurnedIn);

// True for the SOP classes that commonly carry burned-in text.
bool IsCommonlyBurnedIn(const std::string& sopClassUid);
}  // namespace Deidentification
