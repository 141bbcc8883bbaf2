/*
 * Lists the tags shown to an administrator and reads their top-level values from DICOM bytes
 * through ReadDicom. TABLE holds the rows, CopyTable expands them into the exported
 * MAIN_ATTRIBUTES array, and ReadMainAttributes fills a MainValues array in the same order.
 */
#include "Deidentification/Sources/MainAttributes.h"

#include "Deidentification/Sources/DicomCodec.h"
#include "Deidentification/Sources/Pseudonyms.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdio>
#include <iterator>
#include <utility>

namespace Deidentification
{
namespace
{
const MainAttribute TABLE[] = {
    {"PatientName", 0x0010, 0x0010},
    {"PatientID", 0x0010, 0x0020},
    {"IssuerOfPatientID", 0x0010, 0x0021},
    {"PatientBirthDate", 0x0010, 0x0030},
    {"PatientSex", 0x0010, 0x0040},
    {"PatientAge", 0x0010, 0x1010},
    {"StudyInstanceUID", 0x0020, 0x000D},
    {"SeriesInstanceUID", 0x0020, 0x000E},
    {"SOPInstanceUID", 0x0008, 0x0018},
    {"StudyDate", 0x0008, 0x0020},
    {"SeriesDate", 0x0008, 0x0021},
    {"AcquisitionDate", 0x0008, 0x0022},
    {"ContentDate", 0x0008, 0x0023},
    {"AccessionNumber", 0x0008, 0x0050},
    {"StudyDescription", 0x0008, 0x1030},
    {"SeriesDescription", 0x0008, 0x103E},
    {"InstitutionName", 0x0008, 0x0080},
    {"ReferringPhysicianName", 0x0008, 0x0090},
    {"PatientIdentityRemoved", 0x0012, 0x0062},
};
// Fails the build when a row is added or removed without changing MAIN_ATTRIBUTE_COUNT.
static_assert(std::size(TABLE) == MAIN_ATTRIBUTE_COUNT, "one row per main attribute");

template <size_t... Index>
std::array<MainAttribute, MAIN_ATTRIBUTE_COUNT> CopyTable(std::index_sequence<Index...>)
{
  return {{TABLE[Index]...}};
}
}  // namespace

const std::array<MainAttribute, MAIN_ATTRIBUTE_COUNT> MAIN_ATTRIBUTES =
    CopyTable(std::make_index_sequence<MAIN_ATTRIBUTE_COUNT>());

bool ReadMainAttributes(MainValues& values, const void* dicom, size_t size)
{
  const std::unique_ptr<DcmFileFormat> file = ReadDicom(dicom, size);
  if (!file)
  {
    return false;
  }
  DcmDataset& dataset = *file->getDataset();
  for (size_t i = 0; i < MAIN_ATTRIBUTE_COUNT; i++)
  {
    const DcmTagKey tag(MAIN_ATTRIBUTES[i].group, MAIN_ATTRIBUTES[i].element);
    // Each slot is reset first, so values from an earlier call never remain.
    values[i] = MainValue();
    // OFFalse searches only the top-level dataset, not nested sequences.
    if (!dataset.tagExists(tag, OFFalse))
    {
      continue;
    }
    values[i].present = true;
    OFString value;
    // A present attribute with no readable value stays present, with an empty value.
    if (dataset.findAndGetOFStringArray(tag, value, OFFalse).good())
    {
      values[i].value = TrimValue(std::string(value.c_str(), value.length()));
    }
  }
  return true;
}

std::string FormatTag(const MainAttribute& attribute)
{
  // Nine characters plus the terminating NUL: group 0x0010 and element 0x0020 give "0010,0020".
  char text[10];
  std::snprintf(text, sizeof(text), "%04X,%04X", attribute.group, attribute.element);
  return text;
}
}  // namespace Deidentification
