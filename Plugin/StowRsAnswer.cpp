/*
 * Reads a STOW-RS answer, in DICOM JSON or XML, into lists of referenced and failed instances. The
 * body is sniffed as XML or JSON and parsed into one Json::Value, and each sequence is then walked
 * item by item. GetValues finds a tag's "Value" array, ReadItem takes the single SOP Instance UID
 * and ReadReason takes the optional 16-bit reason. Any malformed piece makes the whole read fail.
 */
#include "Plugin/StowRsAnswer.h"

#include "HostAccess/JsonText.h"
#include "Plugin/NativeDicomXml.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>

namespace
{
const char* const REFERENCED_SOP_SEQUENCE = "00081199";
const char* const FAILED_SOP_SEQUENCE = "00081198";
const char* const REFERENCED_SOP_INSTANCE_UID = "00081155";
const char* const WARNING_REASON = "00081196";
const char* const FAILURE_REASON = "00081197";

bool IsXml(const std::string& body, const std::string& contentType)
{
  // Example: "Application/DICOM+XML ; charset=utf-8" is cut at the semicolon, lowercased and
  // trimmed to "application/dicom+xml", and its "xml" suffix selects XML. "text/xml" selects XML
  // too.
  std::string mediaType = contentType.substr(0, contentType.find(';'));
  std::transform(mediaType.begin(), mediaType.end(), mediaType.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // On an all-blank media type, find_last_not_of gives npos, and npos + 1 wraps to 0, which
  // empties the string.
  mediaType.erase(mediaType.find_last_not_of(" \t") + 1);
  if (mediaType.size() >= 3 && mediaType.compare(mediaType.size() - 3, 3, "xml") == 0)
  {
    return true;
  }

  const size_t first = body.find_first_not_of(" \t\r\n");
  // Without an XML media type, a body whose first non-blank character is "<" is still read as XML.
  return first != std::string::npos && body[first] == '<';
}

// The "Value" array of the member "tag" of "dataSet"; null when absent, or
// when the element has no values (an empty sequence).
bool GetValues(const Json::Value*& values, const Json::Value& dataSet, const char* tag)
{
  values = nullptr;
  if (!dataSet.isMember(tag))
  {
    return true;
  }
  const Json::Value& element = dataSet[tag];
  if (!element.isObject())
  {
    return false;
  }
  if (!element.isMember("Value"))
  {
    return true;  // An empty sequence or element
  }
  if (!element["Value"].isArray())
  {
    return false;
  }
  values = &element["Value"];
  return true;
}

bool ReadReason(StowRsAnswer::Item& item, const Json::Value& dataSet, const char* tag)
{
  const Json::Value* values = nullptr;
  if (!GetValues(values, dataSet, tag))
  {
    return false;
  }
  if (values == nullptr)
  {
    return true;
  }
  // Example: [42753] (0xA701) is kept. [70000], [-1], two values or a string each fail the whole
  // answer.
  if (values->size() != 1 || !(*values)[0].isIntegral() || (*values)[0].asInt64() < 0 ||
      (*values)[0].asInt64() > 0xFFFF)
  {
    return false;
  }
  item.hasReason = true;
  item.reason = static_cast<uint16_t>((*values)[0].asInt64());
  return true;
}

bool ReadItem(StowRsAnswer::Item& item, const Json::Value& dataSet, const char* reasonTag)
{
  if (!dataSet.isObject())
  {
    return false;
  }
  const Json::Value* uid = nullptr;
  if (!GetValues(uid, dataSet, REFERENCED_SOP_INSTANCE_UID) || uid == nullptr || uid->size() != 1 ||
      !(*uid)[0].isString())
  {
    return false;
  }
  item.sopInstanceUid = (*uid)[0].asString();
  return ReadReason(item, dataSet, reasonTag);
}

bool ReadSequence(std::vector<StowRsAnswer::Item>& target, bool& present, const Json::Value& answer,
                  const char* tag, const char* reasonTag)
{
  // Set from the key alone, so an empty sequence still counts as present.
  present = answer.isMember(tag);
  const Json::Value* items = nullptr;
  if (!GetValues(items, answer, tag))
  {
    return false;
  }
  if (items == nullptr)
  {
    return true;
  }
  for (const Json::Value& dataSet : *items)
  {
    StowRsAnswer::Item item;
    if (!ReadItem(item, dataSet, reasonTag))
    {
      return false;
    }
    target.push_back(item);
  }
  return true;
}
}  // namespace

bool StowRsAnswer::Read(StowRsAnswer& target, const std::string& body, const std::string& contentType)
{
  // Reset first so items of an earlier answer never linger. A later failure can still leave the
  // items read up to that point.
  target = StowRsAnswer();

  // Read through a constant reference: a missing member must never be created
  Json::Value parsed;
  // Both readers fill the same Json::Value, so everything after this point ignores which format
  // the body used.
  if (IsXml(body, contentType) ? !ReadNativeDicomXml(parsed, body)
                               : !VelkarnPlugins::JsonText::Parse(parsed, body.data(), body.size()))
  {
    return false;
  }
  const Json::Value& answer = parsed;
  if (!answer.isObject())
  {
    return false;
  }

  bool hasReferenced = false;
  bool hasFailed = false;
  // "{}" fails because it has neither sequence, while {"00081198": {"vr": "SQ"}} succeeds with
  // both lists empty.
  return ReadSequence(target.referenced, hasReferenced, answer, REFERENCED_SOP_SEQUENCE, WARNING_REASON) &&
         ReadSequence(target.failed, hasFailed, answer, FAILED_SOP_SEQUENCE, FAILURE_REASON) &&
         (hasReferenced || hasFailed);
}
