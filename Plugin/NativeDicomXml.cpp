/*
 * Converts a Native DICOM Model XML document into a DICOM JSON data set by recursive descent.
 * ReadNativeDicomXml screens the text, parses it and checks the root element. ReadDataSet and
 * ReadAttribute then call each other for every DicomAttribute and every sequence Item. The libxml2
 * document and strings are held by unique_ptr with the library's deleters, so every early return
 * frees them. The result is built in a local value and swapped into the target only once the whole
 * tree has been read.
 */
#include "Plugin/NativeDicomXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

namespace
{
struct DocumentDeleter
{
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

struct XmlTextDeleter
{
  void operator()(xmlChar* text) const { xmlFree(text); }
};

typedef std::unique_ptr<xmlChar, XmlTextDeleter> XmlText;

// Only element nodes match, so the text and comment nodes between elements are skipped.
bool IsNamed(const xmlNode* node, const char* name)
{
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string GetAttribute(const xmlNode* node, const char* name)
{
  XmlText value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
  // A missing attribute gives an empty string. IsTag then refuses it for "tag", while a missing
  // "vr" yields "vr": "".
  return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

std::string GetText(const xmlNode* node)
{
  XmlText value(xmlNodeGetContent(node));
  return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

// Exactly eight hexadecimal digits in either case: "0010Ab10" passes, while "(0010,0010)" does
// not.
bool IsTag(const std::string& tag)
{
  if (tag.size() != 8)
  {
    return false;
  }
  for (char c : tag)
  {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
    {
      return false;
    }
  }
  return true;
}

bool IsIntegerVr(const std::string& vr)
{
  return vr == "US" || vr == "UL" || vr == "SS" || vr == "SL";
}

bool ReadValue(Json::Value& target, const std::string& vr, const std::string& text)
{
  if (!IsIntegerVr(vr))
  {
    target = text;
    return true;
  }

  // errno is reset so that a range error from this call alone is caught. end must reach the
  // terminator, so "12a" or "12 " is refused, while leading spaces and a sign are accepted. The
  // empty check is needed because strtoll on "" leaves end on the terminator.
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0)
  {
    return false;
  }
  target = Json::Int64(value);
  return true;
}

bool ReadDataSet(Json::Value& target, const xmlNode* parent);

bool ReadAttribute(Json::Value& dataSet, const xmlNode* attribute)
{
  std::string tag = GetAttribute(attribute, "tag");
  const std::string vr = GetAttribute(attribute, "vr");
  if (!IsTag(tag))
  {
    return false;
  }
  // Upper-casing makes "0010ab10" and "0010AB10" the same member. A repeated tag overwrites the
  // earlier member.
  for (char& c : tag)
  {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }

  Json::Value element(Json::objectValue);
  element["vr"] = vr;
  Json::Value values(Json::arrayValue);
  for (const xmlNode* child = attribute->children; child != nullptr; child = child->next)
  {
    // A sequence keeps only its Item children and any other VR only its Value children. Every
    // other child, such as a Value inside an SQ, is ignored.
    if (vr == "SQ" && IsNamed(child, "Item"))
    {
      Json::Value item(Json::objectValue);
      if (!ReadDataSet(item, child))
      {
        return false;
      }
      values.append(item);
    }
    else if (vr != "SQ" && IsNamed(child, "Value"))
    {
      Json::Value value;
      if (!ReadValue(value, vr, GetText(child)))
      {
        return false;
      }
      values.append(value);
    }
  }
  // An attribute without values gets no "Value" member at all, rather than an empty array.
  if (!values.empty())
  {
    element["Value"] = values;
  }
  dataSet[tag] = element;
  return true;
}

bool ReadDataSet(Json::Value& target, const xmlNode* parent)
{
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next)
  {
    if (IsNamed(child, "DicomAttribute") && !ReadAttribute(target, child))
    {
      return false;
    }
  }
  return true;
}

// A document type is where entities are declared: refused whatever it holds.
bool DeclaresDocumentType(const std::string& xml)
{
  // A plain text search before parsing, so any occurrence refuses the document, even one inside a
  // comment or a value.
  return xml.find("<!DOCTYPE") != std::string::npos || xml.find("<!ENTITY") != std::string::npos;
}
}  // namespace

bool ReadNativeDicomXml(Json::Value& target, const std::string& xml)
{
  // The size limit follows from xmlReadMemory taking its length as an int.
  if (xml.empty() || xml.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      DeclaresDocumentType(xml))
  {
    return false;
  }

  static std::once_flag initialized;
  // call_once runs the library's global initialisation exactly once, even when the first calls
  // come from several threads at the same time.
  std::call_once(initialized, [] { xmlInitParser(); });

  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: nothing is
  // substituted or loaded, and the library's limits hold.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  std::unique_ptr<xmlDoc, DocumentDeleter> document(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
  // The subset check is a second guard, for any document type that the parser finds after the text
  // search.
  if (!document || document->intSubset != nullptr || document->extSubset != nullptr)
  {
    return false;
  }

  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || !IsNamed(root, "NativeDicomModel"))
  {
    return false;
  }

  Json::Value dataSet(Json::objectValue);
  if (!ReadDataSet(dataSet, root))
  {
    return false;
  }
  target.swap(dataSet);
  return true;
}
