#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Deidentification
{
// The attributes an administrator looks at to see what de-identification
// does to an instance: who the patient is, which study, series and instance,
// when, what and where, and whether it says it was de-identified.
struct MainAttribute
{
  const char* keyword;  // the DICOM keyword, e.g. "PatientName"
  uint16_t group;
  uint16_t element;
};

const size_t MAIN_ATTRIBUTE_COUNT = 19;
extern const std::array<MainAttribute, MAIN_ATTRIBUTE_COUNT> MAIN_ATTRIBUTES;

// One top-level value of MAIN_ATTRIBUTES: its values joined by "\", without
// padding; "present" false when the instance does not hold the attribute.
struct MainValue
{
  bool present = false;
  std::string value;
};

using MainValues = std::array<MainValue, MAIN_ATTRIBUTE_COUNT>;

// The main attributes of the "size" bytes at "dicom" (a Part-10 file or a
// bare dataset), in the order of MAIN_ATTRIBUTES. False when the bytes are
// not DICOM. Throws nothing but std::bad_alloc.
bool ReadMainAttributes(MainValues& values, const void* dicom, size_t size);

// "GGGG,EEEE" in upper-case hexadecimal.
std::string FormatTag(const MainAttribute& attribute);
}  // namespace Deidentification
