/*
 * Unit tests of StowRsAnswer::Read, which parses a STOW-RS answer into referenced items (tag
 * 00081199) and failed items (tag 00081198), each a SOP Instance UID with an optional 16-bit
 * reason. Answers in DICOM JSON and in the native DICOM XML model are both read, and any other
 * shape makes Read return false. The XML path is also checked through ReadNativeDicomXml, which
 * must refuse entity declarations and external document types. The last test covers the sentence
 * and warning flag given to each failure reason code.
 */
#include "Plugin/NativeDicomXml.h"
#include "Plugin/StowFailureReasons.h"
#include "Plugin/StowRsAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// An item as "uid", "uid:reason" (reason in hexadecimal).
std::string Describe(const StowRsAnswer::Item& item)
{
  // An item without a reason prints as the bare UID, so a missing reason is told apart from a
  // reason of zero.
  if (!item.hasReason)
  {
    return item.sopInstanceUid;
  }
  // Four hex digits cover every 16-bit reason, so 8 bytes leave room for the terminator; for
  // example, 45056 prints as B000.
  char reason[8];
  std::snprintf(reason, sizeof(reason), "%04X", static_cast<unsigned int>(item.reason));
  return item.sopInstanceUid + ":" + reason;
}

std::vector<std::string> Describe(const std::vector<StowRsAnswer::Item>& items)
{
  std::vector<std::string> result;
  for (const StowRsAnswer::Item& item : items)
  {
    result.push_back(Describe(item));
  }
  return result;
}

// One answer to read: its content type and body, with the expected referenced and failed items
// written in Describe's form.
struct AnswerCase
{
  const char* name;
  std::string contentType;
  std::string body;
  std::vector<std::string> referenced;
  std::vector<std::string> failed;
};

const char* const XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Builds one XML sequence item holding a SOP Class UID and the given SOP Instance UID. When
// reasonTag is set, it adds a US attribute under that tag carrying the reason in decimal.
std::string XmlItem(const std::string& uid, const std::string& reasonTag = "", const std::string& reason = "")
{
  std::string item =
      "<Item number=\"1\"><DicomAttribute tag=\"00081150\" vr=\"UI\"><Value number=\"1\">"
      "1.2.840.10008.5.1.4.1.1.7</Value></DicomAttribute>"
      "<DicomAttribute tag=\"00081155\" vr=\"UI\" keyword=\"ReferencedSOPInstanceUID\">"
      "<Value number=\"1\">" +
      uid + "</Value></DicomAttribute>";
  if (!reasonTag.empty())
  {
    item += "<DicomAttribute tag=\"" + reasonTag + "\" vr=\"US\"><Value number=\"1\">" + reason +
            "</Value></DicomAttribute>";
  }
  return item + "</Item>";
}

// Reasons are written in decimal and expected in hexadecimal: 45056 is B000, 42752 is A700, 273 is
// 0111, 45062 is B006, 43264 is A900, and 292 is 0124. A reason under 00081196 on a referenced
// item and one under 00081197 on a failed item are both kept as that item's reason.
TEST(StowRsAnswer, ReadsBothSequencesInJsonAndXml)
{
  // The JSON cases use the exact DICOM JSON type, the same type with a charset, an empty type, and
  // plain JSON, and each is read as JSON. A sequence present without a Value reads as empty.
  const std::vector<AnswerCase> cases = {
      {"JSON, every instance stored",
       "application/dicom+json",
       R"({"00081190": {"vr": "UR", "Value": ["https://pacs/studies/1"]},
           "00081199": {"vr": "SQ", "Value": [
             {"00081150": {"vr": "UI", "Value": ["1.2.840.10008.5.1.4.1.1.7"]},
              "00081155": {"vr": "UI", "Value": ["1.2.3.1"]}},
             {"00081155": {"vr": "UI", "Value": ["1.2.3.2"]}, "00081196": {"vr": "US", "Value": [45056]}}]}})",
       {"1.2.3.1", "1.2.3.2:B000"},
       {}},
      {"JSON, 202 with failures",
       "application/dicom+json; charset=utf-8",
       R"({"00081199": {"vr": "SQ", "Value": [{"00081155": {"vr": "UI", "Value": ["1.2.3.1"]}}]},
           "00081198": {"vr": "SQ", "Value": [
             {"00081155": {"vr": "UI", "Value": ["1.2.3.2"]}, "00081197": {"vr": "US", "Value": [42752]}},
             {"00081155": {"vr": "UI", "Value": ["1.2.3.3"]}}]}})",
       {"1.2.3.1"},
       {"1.2.3.2:A700", "1.2.3.3"}},
      {"JSON, 409 with only failures",
       "",
       R"({"00081198": {"vr": "SQ", "Value": [
             {"00081155": {"vr": "UI", "Value": ["1.2.3.1"]}, "00081197": {"vr": "US", "Value": [273]}}]}})",
       {},
       {"1.2.3.1:0111"}},
      {"JSON, empty sequences",
       "application/json",
       R"({"00081199": {"vr": "SQ"}, "00081198": {"vr": "SQ"}})",
       {},
       {}},
      {"XML whatever the Accept header said",
       "application/dicom+xml",
       std::string(XML_HEAD) +
           "<NativeDicomModel xmlns=\"urn:example:native-dicom\">"
           "<DicomAttribute tag=\"00081199\" vr=\"SQ\" keyword=\"ReferencedSOPSequence\">" +
           XmlItem("1.2.3.1") + XmlItem("1.2.3.2", "00081196", "45062") +
           "</DicomAttribute>"
           "<DicomAttribute tag=\"00081198\" vr=\"SQ\" keyword=\"FailedSOPSequence\">" +
           XmlItem("1.2.3.3", "00081197", "43264") + "</DicomAttribute></NativeDicomModel>",
       {"1.2.3.1", "1.2.3.2:B006"},
       {"1.2.3.3:A900"}},
      {"XML recognised by its first character",
       "text/plain",
       "  \n<NativeDicomModel><DicomAttribute tag=\"00081198\" vr=\"SQ\">" +
           XmlItem("1.2.3.9", "00081197", "292") + "</DicomAttribute></NativeDicomModel>",
       {},
       {"1.2.3.9:0124"}},
  };

  // The last case sends XML under text/plain with leading whitespace, so XML is also recognised
  // from the body itself.
  for (const AnswerCase& tested : cases)
  {
    StowRsAnswer answer;
    // ASSERT stops the loop at the first unreadable answer, since its items could not be checked.
    ASSERT_TRUE(StowRsAnswer::Read(answer, tested.body, tested.contentType)) << tested.name;
    EXPECT_EQ(tested.referenced, Describe(answer.referenced)) << tested.name;
    EXPECT_EQ(tested.failed, Describe(answer.failed)) << tested.name;
  }
}

// Each answer here is refused. The causes are wrong syntax, an array root, neither sequence tag, a
// sequence that is not an element object, an item with zero or two UIDs, or a reason that is not a
// number within 16 bits (70000 exceeds 65535). For XML, the causes are another root element, a
// truncated document, or a non-numeric reason.
TEST(StowRsAnswer, RefusesAnswersOfAnotherShape)
{
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not JSON", "<html>Bad gateway</html>"},
      {"an array", R"([{"00081199": {"vr": "SQ", "Value": []}}])"},
      {"neither sequence", R"({"00081190": {"vr": "UR", "Value": ["https://pacs/studies/1"]}})"},
      {"a sequence that is not an element", R"({"00081199": [1, 2]})"},
      {"two UIDs in one item", R"({"00081199": {"Value": [{"00081155": {"Value": ["1.2", "1.3"]}}]}})"},
      {"an item without UID", R"({"00081198": {"Value": [{"00081197": {"Value": [272]}}]}})"},
      {"a reason that is not a number", R"({"00081198": {"Value": [{"00081155": {"Value": ["1.2"]},
                                              "00081197": {"Value": ["A700"]}}]}})"},
      {"a reason beyond 16 bits", R"({"00081198": {"Value": [{"00081155": {"Value": ["1.2"]},
                                              "00081197": {"Value": [70000]}}]}})"},
      {"XML of another model", "<html><body>Service unavailable</body></html>"},
      {"XML cut short", "<NativeDicomModel><DicomAttribute tag=\"00081199\" vr=\"SQ\"><Item>"},
      {"XML reason that is not a number", "<NativeDicomModel><DicomAttribute tag=\"00081198\" vr=\"SQ\">" +
                                              XmlItem("1.2", "00081197", "lots") +
                                              "</DicomAttribute></NativeDicomModel>"},
  };

  for (const auto& tested : cases)
  {
    StowRsAnswer answer;
    // With an empty content type, the body alone decides between JSON and XML.
    EXPECT_FALSE(StowRsAnswer::Read(answer, tested.second, "")) << tested.first;
  }
}

// The answer comes from a remote server: entities are never expanded and
// nothing is fetched, whether the entity is declared inside the document or
// outside it.
TEST(StowRsAnswer, HostileXmlIsRefusedWithoutExpandingEntities)
{
  // Builds nested entity declarations. lol1 holds ten references to lol, and each later level
  // holds ten references to the one before, so lol9 would stand for 10^9 copies of "lol" if it
  // were expanded.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE NativeDicomModel [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; i++)
  {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; j++)
    {
      laughs += (i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";");
    }
    laughs += "\">\n";
  }
  laughs += "]>\n<NativeDicomModel><DicomAttribute tag=\"00081199\" vr=\"SQ\">" + XmlItem("&lol9;") +
            "</DicomAttribute></NativeDicomModel>";

  // Besides the nested entities, one document declares an external entity and one names an
  // external document type; none of them may be resolved.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"exponential expansion", laughs},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"
       "<NativeDicomModel><DicomAttribute tag=\"00081199\" vr=\"SQ\">" +
           XmlItem("&secret;") + "</DicomAttribute></NativeDicomModel>"},
      {"external document type",
       "<?xml version=\"1.0\"?><!DOCTYPE NativeDicomModel SYSTEM \"http://127.0.0.1:9/model.dtd\">"
       "<NativeDicomModel><DicomAttribute tag=\"00081199\" vr=\"SQ\">" +
           XmlItem("1.2.3") + "</DicomAttribute></NativeDicomModel>"},
  };

  // Both entry points must refuse each document.
  for (const auto& tested : cases)
  {
    StowRsAnswer answer;
    EXPECT_FALSE(StowRsAnswer::Read(answer, tested.second, "application/dicom+xml")) << tested.first;
    Json::Value converted;
    EXPECT_FALSE(ReadNativeDicomXml(converted, tested.second)) << tested.first;
    // On refusal, ReadNativeDicomXml leaves its output null rather than partly filled.
    EXPECT_TRUE(converted.isNull()) << tested.first;
  }

  // The predefined entities of XML are no declaration: they are read.
  Json::Value converted;
  // &amp; is one of XML's predefined entities, so it is decoded even though declared entities are
  // refused.
  ASSERT_TRUE(ReadNativeDicomXml(converted,
                                 "<NativeDicomModel><DicomAttribute tag=\"00100010\" vr=\"PN\">"
                                 "<Value number=\"1\">A&amp;B</Value></DicomAttribute>"
                                 "</NativeDicomModel>"));
  EXPECT_EQ("A&B", converted["00100010"]["Value"][0].asString());
}

// Each failure reason maps to a fixed sentence ending with the code in hex. 0xA700 and 0xA7C3
// share the out-of-resources sentence, and an unlisted code such as 0x1234 gets the generic
// refusal.
TEST(StowFailureReasons, EachCodeGetsItsSentence)
{
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0xA700, "the destination is out of resources (STOW-RS failure reason 0xA700)"},
      {0xA7C3, "the destination is out of resources (STOW-RS failure reason 0xA7C3)"},
      {0xA900, "the destination refused the SOP class (STOW-RS failure reason 0xA900)"},
      {0x0124, "not authorised (STOW-RS failure reason 0x0124)"},
      {0x0111,
       "the destination already holds another instance with this SOP Instance UID (STOW-RS failure reason "
       "0x0111)"},
      {0x0110, "the destination could not process the instance (STOW-RS failure reason 0x0110)"},
      {0x0122, "the destination does not support the SOP class (STOW-RS failure reason 0x0122)"},
      {0xC122, "the destination does not support the transfer syntax (STOW-RS failure reason 0xC122)"},
      {0xC001, "the destination cannot understand the instance (STOW-RS failure reason 0xC001)"},
      {0x1234, "the destination refused the instance (STOW-RS failure reason 0x1234)"},
  };
  for (const auto& tested : cases)
  {
    EXPECT_EQ(tested.second, DescribeStowFailureReason(tested.first));
    // None of these failure codes counts as a warning.
    EXPECT_FALSE(IsStowWarning(tested.first));
  }

  // 0xB000, 0xB006 and 0xB007 are warnings; the first two also appear as reasons on referenced
  // items in the reading tests above.
  for (uint16_t warning : {0xB000, 0xB006, 0xB007})
  {
    EXPECT_TRUE(IsStowWarning(warning));
  }
}
}  // namespace
