#pragma once

#include "Deidentification/Sources/Settings.h"

class DcmDataset;

namespace Deidentification
{
// Writes what a de-identified instance says about itself: Patient Identity
// Removed (0012,0062) "YES", De-identification Method (0012,0063) and its
// Code Sequence (0012,0064) with the profile and each option used (DCM codes
// of context group 7050), and Longitudinal Temporal Information Modified
// (0028,0303). Replaces earlier values. False when DCMTK refuses a value.
bool WriteSelfDescription(const Settings& settings, DcmDataset& dataset);
}  // namespace Deidentification
