/*
 * Exercises Deidentifier end to end. Each test builds a DICOM file with
 * DicomFixtures::MakeInstance, passes its bytes through Apply, and parses the output with DCMTK to
 * inspect it. Table-driven cases cover the action each listed attribute gets under each option,
 * and the refusal policy. The other tests cover sequences at any depth, keyed UID and patient
 * pseudonyms, per-patient date shifting, the method description, the rebuilt file meta information
 * and identical output across threads. MapUid is called directly to predict the pseudonyms the
 * output must hold.
 */
#include "Deidentification/Sources/Deidentifier.h"
#include "Deidentification/Sources/DicomCodec.h"
#include "Tests/Deidentification/DicomFixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Deidentification;
using DicomFixtures::Get;
using DicomFixtures::MakeInstance;
using DicomFixtures::Parse;

namespace
{
// Fills the key with consecutive bytes starting at keySeed. Equal seeds give equal keys and
// different seeds give different keys. The seed-0 key is the one the reference HMAC value below
// was computed with.
Settings MakeSettings(uint8_t keySeed = 1)
{
  Settings settings;
  for (size_t i = 0; i < settings.key.size(); i++)
  {
    settings.key[i] = static_cast<uint8_t>(keySeed + i);
  }
  return settings;
}

// Adapts the pointer-and-length Apply to a std::string, which may hold zero bytes anywhere.
Result Apply(const Deidentifier& deidentifier, const std::string& bytes)
{
  return deidentifier.Apply(bytes.data(), bytes.size());
}

// De-identifies "bytes", expecting success, and parses the output.
std::unique_ptr<DcmFileFormat> ApplyAndParse(const Deidentifier& deidentifier, const std::string& bytes)
{
  const Result result = Apply(deidentifier, bytes);
  EXPECT_FALSE(result.IsRefused()) << result.refusal;
  EXPECT_FALSE(result.dicom.empty());
  // A refused result yields nullptr, so every caller must check before dereferencing; the EXPECTs
  // above have already recorded the failure.
  return result.IsRefused() ? nullptr : Parse(result.dicom);
}

void Put(DcmItem& item, const DcmTag& tag, const char* value)
{
  // An ASSERT here returns only from this helper, so a failed insert records a failure while the
  // caller carries on.
  ASSERT_TRUE(item.putAndInsertString(tag, value).good());
}

DcmItem* AddItem(DcmItem& parent, const DcmTagKey& sequence)
{
  DcmItem* item = nullptr;
  // Item number -2 makes DCMTK create a new item and append it, creating the sequence if it is
  // absent, so repeated calls add sibling items.
  EXPECT_TRUE(parent.findOrCreateSequenceItem(sequence, item, -2).good());
  return item;
}

// The effect de-identification must have on one attribute, checked by AttributeTest against the
// parsed output.
enum class Outcome
{
  Removed,
  Emptied,
  Value,   // present with "expected"
  Mapped,  // the keyed pseudonym of the original
};

// One row of the attribute table: the tag written with its original value, at most one Settings
// flag switched on, and the expected outcome. Expected is read only for Outcome::Value.
struct AttributeCase
{
  const char* what;
  DcmTagKey tag;
  const char* original;
  bool Settings::*option;  // nullptr: the Basic Profile alone
  Outcome outcome;
  const char* expected;
};

// Where the table offers a choice, these rows fix which one is taken. X/Z gives an empty value,
// while X/D, Z/D and X/Z/D give a dummy: 19000101 for a date, 000000 for a time and ANONYMIZED for
// text. Each what string becomes a test name, so it must stay unique.
const AttributeCase ATTRIBUTE_CASES[] = {
    {"Z empties", DCM_StudyDate, "20240102", nullptr, Outcome::Emptied, ""},
    {"Z empties a name", DCM_ReferringPhysicianName, "Who^Doctor", nullptr, Outcome::Emptied, ""},
    {"X removes", DCM_StudyDescription, "Head of Jane Doe", nullptr, Outcome::Removed, ""},
    {"X removes the age", DCM_PatientAge, "062Y", nullptr, Outcome::Removed, ""},
    {"X/Z gives Z", DCM_AcquisitionDate, "20240102", nullptr, Outcome::Emptied, ""},
    {"X/D gives a dummy date", DCM_SeriesDate, "20240102", nullptr, Outcome::Value, "19000101"},
    {"Z/D gives a dummy date", DCM_ContentDate, "20240102", nullptr, Outcome::Value, "19000101"},
    {"X/Z/D gives a dummy text", DCM_InstitutionName, "Saint Elsewhere", nullptr, Outcome::Value,
     "ANONYMIZED"},
    {"X/D gives a dummy time", DCM_SeriesTime, "101530", nullptr, Outcome::Value, "000000"},
    {"U maps", DCM_StudyInstanceUID, DicomFixtures::STUDY_UID, nullptr, Outcome::Mapped, ""},
    {"U maps Frame of Reference", DCM_FrameOfReferenceUID, "1.2.3.4.5", nullptr, Outcome::Mapped, ""},
    {"SOP Class UID is not a U", DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2", nullptr, Outcome::Value,
     "1.2.840.10008.5.1.4.1.1.2"},
    {"unlisted is kept", DCM_Manufacturer, "ACME", nullptr, Outcome::Value, "ACME"},
    {"unlisted time is kept", DCM_ExposureTime, "12", nullptr, Outcome::Value, "12"},
    {"Retain UIDs keeps a U", DCM_StudyInstanceUID, DicomFixtures::STUDY_UID, &Settings::retainUids,
     Outcome::Value, DicomFixtures::STUDY_UID},
    {"Retain Institution Identity", DCM_InstitutionName, "Saint Elsewhere",
     &Settings::retainInstitutionIdentity, Outcome::Value, "Saint Elsewhere"},
    {"Retain Device Identity", DCM_DeviceSerialNumber, "SN-77", &Settings::retainDeviceIdentity,
     Outcome::Value, "SN-77"},
    {"Device Serial Number without it", DCM_DeviceSerialNumber, "SN-77", nullptr, Outcome::Value,
     "ANONYMIZED"},
    {"a C of Retain Device Identity keeps the Basic X", DCM_RetrieveAETitle, "PACS",
     &Settings::retainDeviceIdentity, Outcome::Removed, ""},
    {"Retain Patient Characteristics keeps the sex", DCM_PatientSex, "F",
     &Settings::retainPatientCharacteristics, Outcome::Value, "F"},
    {"Retain Patient Characteristics keeps the age", DCM_PatientAge, "062Y",
     &Settings::retainPatientCharacteristics, Outcome::Value, "062Y"},
    {"a C of Retain Patient Characteristics keeps the Basic X", DCM_Allergies, "Penicillin",
     &Settings::retainPatientCharacteristics, Outcome::Removed, ""},
    {"Full Dates keeps a date", DCM_StudyDate, "20240102", &Settings::retainLongitudinalFullDates,
     Outcome::Value, "20240102"},
    {"Full Dates keeps a time", DCM_StudyTime, "101530", &Settings::retainLongitudinalFullDates,
     Outcome::Value, "101530"},
    {"Modified Dates keeps times", DCM_StudyTime, "101530", &Settings::retainLongitudinalModifiedDates,
     Outcome::Value, "101530"},
    {"Full Dates does not keep the birth date", DCM_PatientBirthDate, "19610412",
     &Settings::retainLongitudinalFullDates, Outcome::Emptied, ""},
    {"curves go", DcmTagKey(0x5000, 0x3000), "", nullptr, Outcome::Removed, ""},
    {"overlay comments go", DcmTagKey(0x6002, 0x4000), "a comment", nullptr, Outcome::Removed, ""},
    {"an overlay without data goes whole", DcmTagKey(0x6000, 0x0010), "2", nullptr, Outcome::Removed, ""},
    {"private creators go", DcmTagKey(0x0009, 0x0010), "ACME 1.0", nullptr, Outcome::Removed, ""},
};

class AttributeTest : public testing::TestWithParam<AttributeCase>
{
};

TEST_P(AttributeTest, TakesTheActionOfTheTable)
{
  const AttributeCase& testCase = GetParam();
  Settings settings = MakeSettings();
  // Only the case's own option is switched on; every other flag stays as MakeSettings leaves it.
  if (testCase.option != nullptr)
  {
    settings.*testCase.option = true;
  }
  const Deidentifier deidentifier(settings);
  const std::string input = MakeInstance(
      [&](DcmDataset& dataset)
      {
        // A curve group holds binary words, so the curve case writes a 16-bit array and its
        // original string stays empty.
        if (testCase.tag.getGroup() == 0x5000)
        {
          const Uint16 curve[] = {1, 2};
          ASSERT_TRUE(dataset.putAndInsertUint16Array(testCase.tag, curve, 2).good());
        }
        else
        {
          Put(dataset, testCase.tag, testCase.original);
        }
      });
  std::unique_ptr<DcmFileFormat> output = ApplyAndParse(deidentifier, input);
  ASSERT_NE(output, nullptr);
  DcmDataset& dataset = *output->getDataset();

  switch (testCase.outcome)
  {
    // Get returns an empty string for an absent tag as well as an empty one, so Removed and
    // Emptied are told apart with tagExists.
    case Outcome::Removed:
      EXPECT_FALSE(dataset.tagExists(testCase.tag));
      break;
    case Outcome::Emptied:
      EXPECT_TRUE(dataset.tagExists(testCase.tag));
      EXPECT_EQ(Get(dataset, testCase.tag), "");
      break;
    case Outcome::Value:
      EXPECT_EQ(Get(dataset, testCase.tag), testCase.expected);
      break;
    // Comparing with MapUid on the same deidentifier ties the value to the key rather than to a
    // fixed string, and the second check makes sure the UID actually changed.
    case Outcome::Mapped:
      EXPECT_EQ(Get(dataset, testCase.tag), deidentifier.MapUid(testCase.original));
      EXPECT_NE(Get(dataset, testCase.tag), testCase.original);
      break;
  }
}

// Turns each what into a gtest name by replacing every character that is not a letter or digit
// with an underscore. gtest rejects duplicate names, so two cases must not collide after this
// substitution.
INSTANTIATE_TEST_SUITE_P(Table, AttributeTest, testing::ValuesIn(ATTRIBUTE_CASES),
                         [](const testing::TestParamInfo<AttributeCase>& info)
                         {
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; c++)
                           {
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(DeidentifierTest, OverlayDataGoesWithTheWholeOverlayGroup)
{
  const Deidentifier deidentifier(MakeSettings());
  std::unique_ptr<DcmFileFormat> output =
      ApplyAndParse(deidentifier, MakeInstance(
                                      [](DcmDataset& dataset)
                                      {
                                        Put(dataset, DcmTagKey(0x6000, 0x0010), "2");
                                        Put(dataset, DcmTagKey(0x6000, 0x0011), "2");
                                        const Uint16 bits[] = {0xffff};
                                        dataset.putAndInsertUint16Array(DcmTagKey(0x6000, 0x3000), bits, 1);
                                      }));
  ASSERT_NE(output, nullptr);
  for (unsigned long i = 0; i < output->getDataset()->card(); i++)
  {
    // Masking with 0xFF00 matches every group from 6000 through 60FF, so no element of any overlay
    // group may survive, not only the three written.
    EXPECT_NE(output->getDataset()->getElement(i)->getTag().getGroup() & 0xFF00, 0x6000);
  }
}

// Walks the output: every value at any depth, with its tag.
void CollectValues(DcmItem& item, std::vector<std::pair<DcmTagKey, std::string>>& values)
{
  for (unsigned long i = 0; i < item.card(); i++)
  {
    DcmElement* element = item.getElement(i);
    // A sequence has no value of its own, so only its items are walked. Every other element,
    // binary ones included, is read as a string.
    if (element->ident() == EVR_SQ)
    {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (unsigned long j = 0; j < sequence->card(); j++)
      {
        CollectValues(*sequence->getItem(j), values);
      }
    }
    else
    {
      OFString value;
      element->getOFStringArray(value);
      values.emplace_back(element->getTag(), value.c_str());
    }
  }
}

TEST(DeidentifierTest, CleansSequencesAtEveryDepthAndRemapsReferences)
{
  // This UID shares the fixture UIDs' prefix. The search below for that prefix in every output
  // value therefore catches any original UID left anywhere.
  const char* referencedInstance = "1.2.826.0.1.3680043.9.7777.9.9.9";
  const Deidentifier deidentifier(MakeSettings());
  const std::string input = MakeInstance(
      [&](DcmDataset& dataset)
      {
        // Referenced Series Sequence > Referenced Instance Sequence: unlisted, so kept and walked.
        DcmItem* series = AddItem(dataset, DCM_ReferencedSeriesSequence);
        Put(*series, DCM_SeriesInstanceUID, DicomFixtures::SERIES_UID);
        Put(*series, DCM_StudyDescription, "Jane's secret study");
        // A private creator and an element in its block inside a nested item; both must go,
        // because every collected group must be even.
        Put(*series, DcmTagKey(0x0011, 0x0010), "ACME");
        Put(*series, DcmTag(0x0011, 0x1001, EVR_LO), "Jane Doe again");
        DcmItem* instance = AddItem(*series, DCM_ReferencedInstanceSequence);
        Put(*instance, DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        Put(*instance, DCM_ReferencedSOPInstanceUID, referencedInstance);
        // Identifying names two levels deep check that cleaning reaches nested items of an
        // unlisted sequence.
        Put(*instance, DCM_PatientName, "Doe^Jane");
        Put(*instance, DCM_OperatorsName, "Smith^Op");
        // X sequences go with all they hold.
        DcmItem* request = AddItem(dataset, DCM_RequestAttributesSequence);
        Put(*request, DCM_RequestedProcedureID, "RP-1");
        // X/Z/U* keeps the references, remapped.
        DcmItem* source = AddItem(dataset, DCM_SourceImageSequence);
        Put(*source, DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        Put(*source, DCM_ReferencedSOPInstanceUID, referencedInstance);
      });
  std::unique_ptr<DcmFileFormat> output = ApplyAndParse(deidentifier, input);
  ASSERT_NE(output, nullptr);
  DcmDataset& dataset = *output->getDataset();

  std::vector<std::pair<DcmTagKey, std::string>> values;
  CollectValues(dataset, values);
  const std::string mappedReference = deidentifier.MapUid(referencedInstance);
  int mappedReferences = 0;
  for (const auto& value : values)
  {
    // Odd groups are private, so an even group on every value shows that private attributes are
    // gone at every depth.
    EXPECT_EQ(value.first.getGroup() % 2, 0) << value.first.toString();
    EXPECT_NE(value.first, DCM_StudyDescription);
    EXPECT_NE(value.first, DCM_RequestedProcedureID);
    // Values are searched as well as tags, so a name or original UID leaking under any other tag
    // also fails.
    EXPECT_EQ(value.second.find("Jane"), std::string::npos) << value.first.toString();
    EXPECT_EQ(value.second.find("Smith"), std::string::npos) << value.first.toString();
    EXPECT_EQ(value.second.find("1.2.826.0.1.3680043.9.7777"), std::string::npos) << value.first.toString();
    if (value.first == DCM_ReferencedSOPInstanceUID)
    {
      EXPECT_EQ(value.second, mappedReference);
      mappedReferences++;
    }
    if (value.first == DCM_ReferencedSOPClassUID)
    {
      EXPECT_EQ(value.second, "1.2.840.10008.5.1.4.1.1.2");
    }
  }
  // Two references were written, one in the nested Referenced Instance Sequence and one in the
  // Source Image Sequence; both must hold the same mapped UID.
  EXPECT_EQ(mappedReferences, 2);
  EXPECT_FALSE(dataset.tagExists(DCM_RequestAttributesSequence));

  // The referenced instance, de-identified on its own, gets the UID its references point to.
  const Result referenced =
      Apply(deidentifier,
            MakeInstance([&](DcmDataset& other) { Put(other, DCM_SOPInstanceUID, referencedInstance); }));
  // This match lets a de-identified reference still point at its de-identified target when each
  // file is processed on its own.
  EXPECT_EQ(referenced.sopInstanceUid, mappedReference);

  DcmItem* series = nullptr;
  ASSERT_TRUE(dataset.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, series, 0).good());
  // The series UID inside the sequence must map to the same value as the top-level one, so the
  // mapping is applied the same way inside items.
  EXPECT_EQ(Get(*series, DCM_SeriesInstanceUID), Get(dataset, DCM_SeriesInstanceUID));
}

TEST(DeidentifierTest, PseudonymsDependOnTheKeyAlone)
{
  const std::string uid = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
  const Deidentifier first(MakeSettings(0));
  const Deidentifier second(MakeSettings(0));
  const Deidentifier otherKey(MakeSettings(7));

  // Key 00 01 ... 1f; the value computed with
  // printf %s UID | openssl dgst -sha256 -mac HMAC -macopt hexkey:000102...1f
  // (f0e3a18f05f82f1a1ee312f71eb9c3f6...), first 128 bits in decimal.
  EXPECT_EQ(first.MapUid(uid), "2.25.320196647174688103912765486180414899190");
  // A UID padded with a trailing NUL, as DICOM pads UID values to even length, must map like the
  // UID without it.
  EXPECT_EQ(first.MapUid(uid + '\0'), first.MapUid(uid));
  EXPECT_EQ(second.MapUid(uid), first.MapUid(uid));
  // A different key must change the pseudonym, and so must appending a single digit to the UID.
  EXPECT_NE(otherKey.MapUid(uid), first.MapUid(uid));
  EXPECT_NE(first.MapUid(uid + "1"), first.MapUid(uid));

  // Whole outputs, not just UIDs, must match byte for byte between two Deidentifiers with equal
  // keys. Nothing in the output may therefore vary between runs.
  const Result a = Apply(first, MakeInstance());
  const Result b = Apply(second, MakeInstance());
  const Result c = Apply(otherKey, MakeInstance());
  EXPECT_EQ(a.dicom, b.dicom);
  EXPECT_EQ(a.sopInstanceUid, first.MapUid(DicomFixtures::INSTANCE_UID));
  EXPECT_NE(c.sopInstanceUid, a.sopInstanceUid);
}

// De-identifies an instance with the given patient ID, issuer and name, and returns the output
// patient ID. Along the way it checks that the name holds the same pseudonym and that the issuer
// is removed. A refused output gives an empty string, which the caller's non-empty check catches.
std::string PatientPseudonym(const Deidentifier& deidentifier, const char* id, const char* issuer,
                             const char* name)
{
  std::unique_ptr<DcmFileFormat> output =
      ApplyAndParse(deidentifier, MakeInstance(
                                      [&](DcmDataset& dataset)
                                      {
                                        Put(dataset, DCM_PatientID, id);
                                        Put(dataset, DCM_IssuerOfPatientID, issuer);
                                        Put(dataset, DCM_PatientName, name);
                                      }));
  if (output == nullptr)
  {
    return "";
  }
  DcmDataset& dataset = *output->getDataset();
  EXPECT_EQ(Get(dataset, DCM_PatientID), Get(dataset, DCM_PatientName));
  EXPECT_FALSE(dataset.tagExists(DCM_IssuerOfPatientID));
  return Get(dataset, DCM_PatientID);
}

TEST(DeidentifierTest, PatientPseudonymComesFromPatientIdAndIssuer)
{
  const Deidentifier deidentifier(MakeSettings());
  const std::string pseudonym = PatientPseudonym(deidentifier, "P1", "HOSP-A", "Doe^Jane");
  EXPECT_FALSE(pseudonym.empty());
  // The pseudonym must not contain the original ID as text.
  EXPECT_EQ(pseudonym.find("P1"), std::string::npos);
  // Only the ID, the issuer and the key feed the pseudonym. A name written differently yields the
  // same pseudonym, while another issuer, another ID or another key each yield a different one.
  EXPECT_EQ(PatientPseudonym(deidentifier, "P1", "HOSP-A", "DOE^JANE^^^"), pseudonym);
  EXPECT_NE(PatientPseudonym(deidentifier, "P1", "HOSP-B", "Doe^Jane"), pseudonym);
  EXPECT_NE(PatientPseudonym(deidentifier, "P2", "HOSP-A", "Doe^Jane"), pseudonym);
  EXPECT_NE(PatientPseudonym(Deidentifier(MakeSettings(9)), "P1", "HOSP-A", "Doe^Jane"), pseudonym);
}

// Converts the YYYYMMDD prefix of a date or date-time into whole days since 1970-01-01. timegm
// works in UTC with no daylight saving, so the difference of two results is an exact day count. An
// emptied date is too short, so substr or stoi throws.
long DaysSinceEpoch(const std::string& date)
{
  std::tm time{};
  time.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  time.tm_mon = std::stoi(date.substr(4, 2)) - 1;
  time.tm_mday = std::stoi(date.substr(6, 2));
  return static_cast<long>(timegm(&time) / 86400);
}

// The number of days the output's dates moved back, checking that every date
// moved by the same amount and that times did not move.
long FindShift(const Deidentifier& deidentifier, const char* patientId)
{
  std::unique_ptr<DcmFileFormat> output =
      ApplyAndParse(deidentifier, MakeInstance(
                                      [&](DcmDataset& dataset)
                                      {
                                        Put(dataset, DCM_PatientID, patientId);
                                        Put(dataset, DCM_ContentDate, "20240301");
                                        Put(dataset, DCM_AcquisitionDateTime, "20240301093000.5+0100");
                                        // A 29 February date and a 31 December date in a nested
                                        // item check that leap days, year ends and dates inside
                                        // sequences all move by the same amount.
                                        Put(dataset, DCM_DateOfSecondaryCapture, "20240229");
                                        DcmItem* item = AddItem(dataset, DCM_ReferencedSeriesSequence);
                                        Put(*item, DCM_SeriesDate, "20231231");
                                      }));
  if (output == nullptr)
  {
    return -1;
  }
  DcmDataset& dataset = *output->getDataset();
  // The fixture's StudyDate of 20240102 is the reference. Its shift is taken as the patient's
  // shift, and every other date must match it.
  const long shift = DaysSinceEpoch("20240102") - DaysSinceEpoch(Get(dataset, DCM_StudyDate));
  EXPECT_EQ(DaysSinceEpoch("20240301") - DaysSinceEpoch(Get(dataset, DCM_ContentDate)), shift);
  EXPECT_EQ(DaysSinceEpoch("20240229") - DaysSinceEpoch(Get(dataset, DCM_DateOfSecondaryCapture)), shift);
  const std::string dateTime = Get(dataset, DCM_AcquisitionDateTime);
  EXPECT_EQ(DaysSinceEpoch("20240301") - DaysSinceEpoch(dateTime), shift);
  // Everything after the eight date characters, including the fraction and the offset, must come
  // out unchanged.
  EXPECT_EQ(dateTime.substr(8), "093000.5+0100");
  // With this option times are kept, the birth date is still emptied, and the output records that
  // the dates were modified.
  EXPECT_EQ(Get(dataset, DCM_StudyTime), "101530");
  EXPECT_EQ(Get(dataset, DCM_PatientBirthDate), "");
  EXPECT_EQ(Get(dataset, DCM_LongitudinalTemporalInformationModified), "MODIFIED");
  DcmItem* item = nullptr;
  EXPECT_TRUE(dataset.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, item, 0).good());
  if (item != nullptr)
  {
    EXPECT_EQ(DaysSinceEpoch("20231231") - DaysSinceEpoch(Get(*item, DCM_SeriesDate)), shift);
  }
  // The shift must be at least one day and at most 3650 days.
  EXPECT_GE(shift, 1);
  EXPECT_LE(shift, 3650);
  return shift;
}

TEST(DeidentifierTest, ModifiedDatesMoveEveryDateOfAPatientByTheSameDays)
{
  Settings settings = MakeSettings();
  settings.retainLongitudinalModifiedDates = true;
  const Deidentifier deidentifier(settings);
  const long shift = FindShift(deidentifier, "P1");
  // A fresh Deidentifier with the same settings must pick the same shift for the same patient, so
  // the shift is reproducible from the settings and the patient alone.
  EXPECT_EQ(FindShift(Deidentifier(settings), "P1"), shift);
  // Another patient almost surely moves by another amount (1 chance in 3,650
  // per patient of the same); none of five doing so means the patient is ignored.
  bool differs = false;
  for (const char* other : {"P2", "P3", "P4", "P5", "P6"})
  {
    // Short-circuiting skips the remaining patients once one of them differs.
    differs = differs || FindShift(deidentifier, other) != shift;
  }
  EXPECT_TRUE(differs);
}

TEST(DeidentifierTest, DescribesWhatItDid)
{
  Settings settings = MakeSettings();
  settings.retainUids = true;
  settings.retainDeviceIdentity = true;
  std::unique_ptr<DcmFileFormat> output = ApplyAndParse(Deidentifier(settings), MakeInstance());
  ASSERT_NE(output, nullptr);
  DcmDataset& dataset = *output->getDataset();
  EXPECT_EQ(Get(dataset, DCM_PatientIdentityRemoved), "YES");
  // The method text lists the Basic Profile first and then the options, here Device Identity
  // before UIDs, separated by backslashes; this order is fixed by the test.
  EXPECT_EQ(Get(dataset, DCM_DeidentificationMethod),
            "Basic Application Confidentiality Profile\\Retain Device Identity Option\\Retain UIDs Option");
  // With neither date option set, the output must state that the longitudinal temporal information
  // was removed.
  EXPECT_EQ(Get(dataset, DCM_LongitudinalTemporalInformationModified), "REMOVED");
  std::vector<std::string> codes;
  DcmItem* item = nullptr;
  for (long i = 0; dataset.findAndGetSequenceItem(DCM_DeidentificationMethodCodeSequence, item, i).good();
       i++)
  {
    EXPECT_EQ(Get(*item, DCM_CodingSchemeDesignator), "DCM");
    EXPECT_FALSE(Get(*item, DCM_CodeMeaning).empty());
    codes.push_back(Get(*item, DCM_CodeValue));
  }
  // One code item for the profile and one for each of the two options, with their code values in
  // this order.
  EXPECT_EQ(codes, (std::vector<std::string>{"113100", "113109", "113110"}));
}

TEST(DeidentifierTest, RebuildsTheFileMetaInformationAndZeroesThePreamble)
{
  const Deidentifier deidentifier(MakeSettings());
  // A preamble full of text and meta attributes naming the sender.
  std::unique_ptr<DcmFileFormat> original = Parse(MakeInstance());
  ASSERT_NE(original, nullptr);
  DcmMetaInfo& originalMeta = *original->getMetaInfo();
  ASSERT_TRUE(originalMeta.putAndInsertString(DCM_SourceApplicationEntityTitle, "JANES_PC").good());
  // DCMTK rewrites a meta group it updates without the sender's attributes.
  ASSERT_TRUE(
      originalMeta.computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, EXS_LittleEndianExplicit).good());
  // EWM_dontUpdateMeta writes the meta group as it stands, so the sender's title survives into the
  // input, as the next line checks.
  std::string input = DicomFixtures::Serialize(*original, EXS_LittleEndianExplicit, EWM_dontUpdateMeta);
  ASSERT_NE(input.find("JANES_PC"), std::string::npos);
  // The 128-byte preamble is overwritten with filler so the output's preamble can be checked for
  // zeros.
  input.replace(0, 128, std::string(128, 'J'));

  // Every other transfer syntax must be accepted and kept in the output, with the patient name
  // replaced. The deflated case goes through compressed reading and writing.
  for (E_TransferSyntax transferSyntax :
       {EXS_LittleEndianImplicit, EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit})
  {
    const std::string variant = MakeInstance(nullptr, transferSyntax);
    const Result result = Apply(deidentifier, variant);
    ASSERT_FALSE(result.IsRefused()) << result.refusal << " in " << DcmXfer(transferSyntax).getXferName();
    std::unique_ptr<DcmFileFormat> output = Parse(result.dicom);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->getDataset()->getOriginalXfer(), transferSyntax);
    EXPECT_EQ(Get(*output->getDataset(), DCM_PatientName).find("Doe"), std::string::npos);
  }

  const Result result = Apply(deidentifier, input);
  ASSERT_FALSE(result.IsRefused()) << result.refusal;
  // More than 132 bytes ensures the preamble and the DICM prefix can both be sliced out below.
  ASSERT_GT(result.dicom.size(), 132u);
  EXPECT_EQ(result.dicom.substr(0, 128), std::string(128, '\0'));
  EXPECT_EQ(result.dicom.substr(128, 4), "DICM");
  std::unique_ptr<DcmFileFormat> output = Parse(result.dicom);
  ASSERT_NE(output, nullptr);
  DcmMetaInfo& outputMeta = *output->getMetaInfo();
  // The meta information is rebuilt from the de-identified dataset. Its instance UID is the
  // pseudonym, its class UID is the dataset's, and its implementation identity is this library's
  // own.
  EXPECT_EQ(Get(outputMeta, DCM_MediaStorageSOPInstanceUID), result.sopInstanceUid);
  EXPECT_EQ(Get(outputMeta, DCM_MediaStorageSOPClassUID), "1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(Get(outputMeta, DCM_ImplementationClassUID), IMPLEMENTATION_CLASS_UID);
  EXPECT_EQ(Get(outputMeta, DCM_ImplementationVersionName), IMPLEMENTATION_VERSION_NAME);
  EXPECT_FALSE(outputMeta.tagExists(DCM_SourceApplicationEntityTitle));
  // The raw bytes are searched as well, so the sender's title must be absent from the whole file,
  // not just from the parsed meta group.
  EXPECT_EQ(result.dicom.find("JANES_PC"), std::string::npos);
}

// One refusal case: an edit applied to the fixture, the sendPossiblyBurnedIn setting, and the
// refusal constant Apply must report, or nullptr where the file must be accepted.
struct RefusalCase
{
  const char* what;
  std::function<void(DcmDataset&)> edit;
  bool sendPossiblyBurnedIn;
  const char* refusal;  // nullptr: accepted
};

const char* const ULTRASOUND = "1.2.840.10008.5.1.4.1.1.6.1";

// Burned-in text is refused when BurnedInAnnotation says YES, or when the SOP class is one of
// those listed here and the attribute does not say NO. sendPossiblyBurnedIn lets such files
// through but does not lift the other refusals: encapsulated documents, structured content and a
// missing SOP Instance UID.
const RefusalCase REFUSAL_CASES[] = {
    {"burned-in annotation", [](DcmDataset& d) { Put(d, DCM_BurnedInAnnotation, "YES"); }, false,
     REFUSAL_BURNED_IN_TEXT},
    {"ultrasound that does not say", [](DcmDataset& d) { Put(d, DCM_SOPClassUID, ULTRASOUND); }, false,
     REFUSAL_BURNED_IN_TEXT},
    {"video endoscopy", [](DcmDataset& d) { Put(d, DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.1.1"); },
     false, REFUSAL_BURNED_IN_TEXT},
    {"secondary capture that says YES",
     [](DcmDataset& d)
     {
       Put(d, DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
       Put(d, DCM_BurnedInAnnotation, "YES");
     },
     false, REFUSAL_BURNED_IN_TEXT},
    {"ultrasound that says NO",
     [](DcmDataset& d)
     {
       Put(d, DCM_SOPClassUID, ULTRASOUND);
       Put(d, DCM_BurnedInAnnotation, "NO");
     },
     false, nullptr},
    {"burned-in annotation sent knowingly", [](DcmDataset& d) { Put(d, DCM_BurnedInAnnotation, "YES"); },
     true, nullptr},
    {"encapsulated PDF", [](DcmDataset& d) { Put(d, DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.104.1"); },
     true, REFUSAL_ENCAPSULATED_DOCUMENT},
    {"structured report",
     [](DcmDataset& d)
     {
       Put(d, DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.88.22");
       DcmItem* item = AddItem(d, DCM_ContentSequence);
       Put(*item, DCM_TextValue, "Jane Doe has a cold");
     },
     true, REFUSAL_STRUCTURED_CONTENT},
    {"no SOP Instance UID", [](DcmDataset& d) { delete d.remove(DCM_SOPInstanceUID); }, true,
     REFUSAL_NO_IDENTIFIERS},
};

class RefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(RefusalTest, RefusesWhatItCannotMakeSafe)
{
  const RefusalCase& testCase = GetParam();
  Settings settings = MakeSettings();
  // Every case sets the flag explicitly, so no case depends on its default.
  settings.sendPossiblyBurnedIn = testCase.sendPossiblyBurnedIn;
  const Result result = Apply(Deidentifier(settings), MakeInstance(testCase.edit));
  if (testCase.refusal == nullptr)
  {
    EXPECT_FALSE(result.IsRefused()) << result.refusal;
    EXPECT_FALSE(result.dicom.empty());
  }
  else
  {
    // A refusal must also leave dicom and sopInstanceUid empty, so nothing partial can be sent on.
    EXPECT_EQ(result.refusal, testCase.refusal);
    EXPECT_TRUE(result.dicom.empty());
    EXPECT_TRUE(result.sopInstanceUid.empty());
  }
}

// The same naming rule as the attribute suite, so refusal case names must also stay unique after
// the underscore substitution.
INSTANTIATE_TEST_SUITE_P(Policy, RefusalTest, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<RefusalCase>& info)
                         {
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; c++)
                           {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(DeidentifierTest, RefusesBytesThatAreNotDicom)
{
  const Deidentifier deidentifier(MakeSettings());
  const std::string valid = MakeInstance();
  // Empty input, plain text, a valid file cut in half, and zeros followed by a DICM marker with no
  // dataset after it must each be refused.
  for (const std::string& bytes : {std::string(), std::string("not DICOM at all"),
                                   valid.substr(0, valid.size() / 2), std::string(132, '\0') + "DICM"})
  {
    const Result result = Apply(deidentifier, bytes);
    EXPECT_TRUE(result.IsRefused()) << bytes.size();
    EXPECT_TRUE(result.dicom.empty());
  }
  // A null pointer with zero length must be refused rather than read.
  EXPECT_TRUE(deidentifier.Apply(nullptr, 0).IsRefused());
}

TEST(DeidentifierTest, RefusesBothDateOptionsTogether)
{
  Settings settings = MakeSettings();
  settings.retainLongitudinalFullDates = true;
  settings.retainLongitudinalModifiedDates = true;
  // The two longitudinal date options exclude each other, so the constructor throws instead of
  // building a Deidentifier.
  EXPECT_THROW(Deidentifier{settings}, std::invalid_argument);
}

TEST(DeidentifierTest, GivesTheSameBytesFromManyThreadsAtOnce)
{
  Settings settings = MakeSettings();
  settings.retainLongitudinalModifiedDates = true;
  const Deidentifier deidentifier(settings);
  std::vector<std::string> inputs;
  std::vector<std::string> expected;
  for (int i = 0; i < 8; i++)
  {
    inputs.push_back(MakeInstance(
        [&](DcmDataset& dataset)
        {
          const std::string id = "P" + std::to_string(i);
          Put(dataset, DCM_PatientID, id.c_str());
          Put(dataset, DCM_SOPInstanceUID, ("1.2.3." + std::to_string(i)).c_str());
        }));
    // The expected outputs come from a single thread first, and every concurrent run must
    // reproduce them byte for byte.
    expected.push_back(Apply(deidentifier, inputs.back()).dicom);
  }
  // Four threads apply the same const Deidentifier to all eight inputs 25 times, and each writes
  // only to its own vector.
  std::vector<std::vector<std::string>> outputs(4);
  std::vector<std::thread> threads;
  for (auto& output : outputs)
  {
    threads.emplace_back(
        [&]
        {
          for (int round = 0; round < 25; round++)
          {
            for (const std::string& input : inputs)
            {
              output.push_back(Apply(deidentifier, input).dicom);
            }
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  for (const auto& output : outputs)
  {
    ASSERT_EQ(output.size(), 25 * inputs.size());
    for (size_t i = 0; i < output.size(); i++)
    {
      // Each round appends outputs in input order, so output i belongs to input i modulo the input
      // count; with 8 inputs, output 19 is input 3.
      EXPECT_EQ(output[i], expected[i % inputs.size()]);
    }
  }
}
}  // namespace
