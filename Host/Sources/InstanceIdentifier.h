#pragma once

#include <string>

namespace VelkarnHost
{
// Identifier of a resource, derived from its UIDs so that the same instance
// stored twice gets the same identifier: the SHA-1 of the UIDs joined by "|",
// written as five groups of eight hexadecimal digits joined by "-".
std::string ComputeResourceIdentifier(const std::string& patientId, const std::string& studyInstanceUid,
                                      const std::string& seriesInstanceUid = "",
                                      const std::string& sopInstanceUid = "");
}  // namespace VelkarnHost
