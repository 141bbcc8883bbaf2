// Fuzz target of the de-identification library: the input is an instance as
// it would come from the host, and goes through Deidentifier::Apply.
//
// Whatever the bytes: Apply does not throw; it refuses them with a reason and
// no bytes, or it writes a Part-10 file that DCMTK parses, whose SOP Instance
// UID is the one announced, that says its identity was removed, that holds no
// private attribute at any depth, and that goes through Apply again.

#include "Deidentification/Sources/Deidentifier.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/oflog/oflog.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void Require(bool condition, const char* message)
{
  if (!condition)
  {
    std::fprintf(stderr, "Broken property: %s\n", message);
    std::abort();
  }
}

const Deidentification::Deidentifier& GetDeidentifier()
{
  static const Deidentification::Deidentifier deidentifier(
      []
      {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        Deidentification::Settings settings;
        settings.key.fill(0x5a);
        settings.retainLongitudinalModifiedDates = true;
        settings.sendPossiblyBurnedIn = true;
        return settings;
      }());
  return deidentifier;
}

bool HoldsPrivateAttributes(DcmItem& item)
{
  for (unsigned long i = 0; i < item.card(); i++)
  {
    DcmElement* element = item.getElement(i);
    if (element->getTag().getGroup() & 1)
    {
      return true;
    }
    if (element->ident() == EVR_SQ)
    {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (unsigned long j = 0; j < sequence->card(); j++)
      {
        if (HoldsPrivateAttributes(*sequence->getItem(j)))
        {
          return true;
        }
      }
    }
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Deidentification::Deidentifier& deidentifier = GetDeidentifier();
  const Deidentification::Result result = deidentifier.Apply(data, size);
  if (result.IsRefused())
  {
    Require(result.dicom.empty() && result.sopInstanceUid.empty(), "a refusal came with an instance");
    return 0;
  }

  DcmFileFormat file;
  DcmInputBufferStream stream;
  stream.setBuffer(result.dicom.data(), static_cast<offile_off_t>(result.dicom.size()));
  stream.setEos();
  file.transferInit();
  const OFCondition status = file.read(stream);
  file.transferEnd();
  Require(status.good(), "the output does not parse");
  DcmDataset& dataset = *file.getDataset();
  OFString value;
  Require(
      dataset.findAndGetOFString(DCM_SOPInstanceUID, value).good() && result.sopInstanceUid == value.c_str(),
      "the output's SOP Instance UID is not the one announced");
  Require(dataset.findAndGetOFString(DCM_PatientIdentityRemoved, value).good() && value == "YES",
          "the output does not say its identity was removed");
  Require(!HoldsPrivateAttributes(dataset), "the output holds a private attribute");
  Require(!deidentifier.Apply(result.dicom.data(), result.dicom.size()).IsRefused(),
          "the output cannot be de-identified again");
  return 0;
}
