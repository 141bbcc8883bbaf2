// Writes the work sets of the de-identification benchmark:
//   ZenbarMakeDicomFiles FOLDER COUNT INSTANCE_BYTES
// FOLDER receives COUNT CT images of about INSTANCE_BYTES bytes each
// (instance-NNNNN.dcm, explicit VR little endian), with what a real header
// holds for de-identification to work on: patient and study identity, dates,
// people, an institution, a referenced-image sequence, private attributes.
// Pixel data is pseudo-random 16-bit words. A folder that already holds the
// last file is reused.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// True only when DCMTK inserted the value. Every caller chains these calls with &&, so the first
// failure skips all later insertions and the instance is reported as not written.
bool Put(DcmItem& item, const DcmTag& tag, const std::string& value)
{
  return item.putAndInsertString(tag, value.c_str()).good();
}

// kind: 1 instance, 2 study, 3 series, 4 frame of reference.
std::string Uid(unsigned kind, unsigned a, unsigned b = 0)
{
  return "1.2.826.0.1.3680043.9.7777.99." + std::to_string(kind) + "." + std::to_string(a) + "." +
         std::to_string(b);
}

// Builds one instance in memory and saves it. Returns false when any insertion or the save fails.
bool WriteInstance(const std::string& path, unsigned index, size_t instanceBytes)
{
  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  // Groups of 50 consecutive indices share a patient and groups of 20 share a study. Index 123
  // gives patient 2 and study 6, and its series is Uid(3, 6, 12), so each series holds ten
  // instances.
  const unsigned patient = index / 50;
  const unsigned study = index / 20;
  bool ok =
      Put(dataset, DCM_SOPClassUID, UID_CTImageStorage) && Put(dataset, DCM_SOPInstanceUID, Uid(1, index)) &&
      Put(dataset, DCM_StudyInstanceUID, Uid(2, study)) &&
      Put(dataset, DCM_SeriesInstanceUID, Uid(3, study, index / 10)) &&
      Put(dataset, DCM_FrameOfReferenceUID, Uid(4, study)) &&
      Put(dataset, DCM_PatientID, "PAT-" + std::to_string(patient)) &&
      Put(dataset, DCM_IssuerOfPatientID, "HOSPITAL-A") &&
      Put(dataset, DCM_PatientName, "Doe" + std::to_string(patient) + "^Jane") &&
      Put(dataset, DCM_PatientBirthDate, "19610412") && Put(dataset, DCM_PatientSex, "F") &&
      Put(dataset, DCM_PatientAge, "062Y") && Put(dataset, DCM_StudyDate, "20240102") &&
      Put(dataset, DCM_StudyTime, "101530") && Put(dataset, DCM_SeriesDate, "20240102") &&
      Put(dataset, DCM_ContentDate, "20240102") &&
      Put(dataset, DCM_AccessionNumber, "ACC" + std::to_string(study)) &&
      Put(dataset, DCM_StudyID, std::to_string(study)) && Put(dataset, DCM_StudyDescription, "CT head") &&
      Put(dataset, DCM_ReferringPhysicianName, "Who^Doctor") && Put(dataset, DCM_OperatorsName, "Smith^Op") &&
      Put(dataset, DCM_InstitutionName, "Saint Elsewhere") && Put(dataset, DCM_StationName, "CT01") &&
      Put(dataset, DCM_DeviceSerialNumber, "SN-77") && Put(dataset, DCM_Manufacturer, "ACME") &&
      Put(dataset, DCM_Modality, "CT") && Put(dataset, DCM_InstanceNumber, std::to_string(index)) &&
      Put(dataset, DcmTag(0x0009, 0x0010, EVR_LO), "ACME 1.0") &&
      Put(dataset, DcmTag(0x0009, 0x1001, EVR_LO), "Doe^Jane, room 12");
  // The itemNum -2 tells DCMTK to append a new item to the sequence and return it in "reference".
  DcmItem* reference = nullptr;
  // Each instance points at the one before it. Instance 0 has no predecessor, so it points at
  // instance 1.
  ok = ok && dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, reference, -2).good() &&
       Put(*reference, DCM_ReferencedSOPClassUID, UID_CTImageStorage) &&
       Put(*reference, DCM_ReferencedSOPInstanceUID, Uid(1, index == 0 ? 1 : index - 1));

  // 512 columns when the size allows (Columns is a 16-bit value).
  const size_t words = instanceBytes > 2048 ? (instanceBytes - 2048) / 2 : 8;
  // The words come from the requested size less 2048 bytes for the header. For 100000 bytes that
  // is 48976 words, capped at 512 columns. Requests of 2048 bytes or less get 8 words in a single
  // row.
  const size_t columns = words >= 512 ? 512 : words;
  // Rounds down to whole rows, so Rows times Columns is exact: 48976 becomes 95 rows of 512, which
  // is 48640 words.
  std::vector<Uint16> pixels(words / columns * columns);
  // The seed depends only on the index, so each file gets different pixels, and a rerun writes the
  // same ones. Unsigned arithmetic wraps, which is well defined.
  unsigned state = index * 2654435761u + 12345u;
  for (Uint16& pixel : pixels)
  {
    state = state * 1103515245u + 12345u;
    // Each pixel takes the upper 16 bits of the 32-bit state.
    pixel = static_cast<Uint16>(state >> 16);
  }
  ok =
      ok && Put(dataset, DCM_Rows, std::to_string(pixels.size() / columns)) &&
      Put(dataset, DCM_Columns, std::to_string(columns)) && Put(dataset, DCM_SamplesPerPixel, "1") &&
      Put(dataset, DCM_PhotometricInterpretation, "MONOCHROME2") && Put(dataset, DCM_BitsAllocated, "16") &&
      Put(dataset, DCM_BitsStored, "16") && Put(dataset, DCM_HighBit, "15") &&
      Put(dataset, DCM_PixelRepresentation, "0") &&
      dataset.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()))
          .good();
  // Saves only when every attribute went in, using the explicit VR little endian transfer syntax.
  return ok && file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}
}  // namespace

int main(int argc, char* argv[])
{
  if (argc != 4)
  {
    std::fprintf(stderr, "usage: ZenbarMakeDicomFiles FOLDER COUNT INSTANCE_BYTES\n");
    return 2;
  }
  const std::string folder = argv[1];
  // strtoul and strtoull are not checked. A non-numeric COUNT parses as 0, so nothing is written
  // and the program exits with 0.
  const unsigned count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const size_t instanceBytes = std::strtoull(argv[3], nullptr, 10);
  // Creates any missing parent folders. A folder that already exists is not an error.
  std::filesystem::create_directories(folder);
  for (unsigned index = 0; index < count; index++)
  {
    char name[32];
    // Index 7 becomes instance-00007.dcm. Indices above 99999 simply get more digits, which still
    // fit in the buffer.
    std::snprintf(name, sizeof(name), "instance-%05u.dcm", index);
    // The first failure stops the run with status 1, and the files already written stay in place.
    if (!WriteInstance(folder + "/" + name, index, instanceBytes))
    {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}
