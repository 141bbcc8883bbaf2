/*
 * Extracts the SOP Instance UID string from an instance description, checking each level's type
 * before reading it.
 */
#include "Plugin/DicomJson.h"

bool LookupSopInstanceUid(std::string& sopInstanceUid, const Json::Value& instance)
{
  if (!instance.isObject() || !instance.isMember("MainDicomTags"))
  {
    return false;
  }

  const Json::Value& tags = instance["MainDicomTags"];
  if (!tags.isObject() || !tags.isMember("SOPInstanceUID") || !tags["SOPInstanceUID"].isString())
  {
    return false;
  }

  // Written only on success.
  sopInstanceUid = tags["SOPInstanceUID"].asString();
  return true;
}
