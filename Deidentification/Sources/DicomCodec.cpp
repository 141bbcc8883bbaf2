#include "Deidentification/Sources/DicomCodec.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <mutex>

namespace Deidentification
{
// A UID of our own under 2.25 (made once from a random UUID).
const char* const IMPLEMENTATION_CLASS_UID = "2.25.303652117685305770811923382624444315858";
const char* const IMPLEMENTATION_VERSION_NAME = "ZENBAR_DEID_1";

namespace
{
const size_t PREAMBLE_BYTES = 128;

bool PutString(DcmItem& item, const DcmTagKey& tag, const char* value)
{
  return value != nullptr && item.putAndInsertString(tag, value).good();
}

// Appends "dataset" written in "transferSyntax" to "bytes".
bool AppendDataset(DcmDataset& dataset, E_TransferSyntax transferSyntax, E_GrpLenEncoding groupLengths,
                   std::string& bytes)
{
  // Uninitialised: filling it would cost as much as a copy of the pixels.
  const size_t bufferBytes = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[bufferBytes]);
  DcmOutputBufferStream stream(buffer.get(), bufferBytes);
  void* chunk = nullptr;
  offile_off_t length = 0;
  dataset.transferInit();
  OFCondition status = EC_StreamNotifyClient;
  while (status == EC_StreamNotifyClient)
  {
    status = dataset.write(stream, transferSyntax, EET_ExplicitLength, nullptr, groupLengths);
    stream.flushBuffer(chunk, length);
    bytes.append(static_cast<const char*>(chunk), static_cast<size_t>(length));
  }
  // A deflated transfer syntax leaves its last bytes in the compressor.
  do
  {
    stream.flush();
    stream.flushBuffer(chunk, length);
    bytes.append(static_cast<const char*>(chunk), static_cast<size_t>(length));
  } while (!stream.isFlushed());
  dataset.transferEnd();
  return status.good();
}
}  // namespace

std::unique_ptr<DcmFileFormat> ReadDicom(const void* data, size_t size)
{
  static std::once_flag configured;
  std::call_once(configured, [] { dcmEnableUnknownVRConversion.set(OFTrue); });
  if (data == nullptr || size == 0)
  {
    return nullptr;
  }
  auto file = std::make_unique<DcmFileFormat>();
  DcmInputBufferStream stream;
  stream.setBuffer(data, static_cast<offile_off_t>(size));
  stream.setEos();
  file->transferInit();
  const OFCondition status = file->read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
  file->transferEnd();
  if (status.bad() || file->getDataset()->card() == 0)
  {
    return nullptr;
  }
  return file;
}

bool WriteDicom(DcmFileFormat& file, std::string& bytes)
{
  DcmDataset& dataset = *file.getDataset();
  E_TransferSyntax transferSyntax = dataset.getOriginalXfer();
  if (transferSyntax == EXS_Unknown)
  {
    transferSyntax = EXS_LittleEndianExplicit;
  }
  const char* sopClassUid = nullptr;
  const char* sopInstanceUid = nullptr;
  dataset.findAndGetString(DCM_SOPClassUID, sopClassUid);
  dataset.findAndGetString(DCM_SOPInstanceUID, sopInstanceUid);

  // Nothing of the original File Meta Information is kept: it may name the
  // sending station or carry private data. DCMTK's own writing of it would
  // put DCMTK's implementation identifiers, so the preamble, the magic word
  // and the meta group are written here, the group as a dataset of its own.
  DcmDataset meta;
  const Uint8 version[] = {0x00, 0x01};
  if (meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2).bad() ||
      !PutString(meta, DCM_MediaStorageSOPClassUID, sopClassUid) ||
      !PutString(meta, DCM_MediaStorageSOPInstanceUID, sopInstanceUid) ||
      !PutString(meta, DCM_TransferSyntaxUID, DcmXfer(transferSyntax).getXferID()) ||
      !PutString(meta, DCM_ImplementationClassUID, IMPLEMENTATION_CLASS_UID) ||
      !PutString(meta, DCM_ImplementationVersionName, IMPLEMENTATION_VERSION_NAME))
  {
    return false;
  }
  bytes.reserve(PREAMBLE_BYTES + 1024 + dataset.calcElementLength(transferSyntax, EET_ExplicitLength));
  bytes.assign(PREAMBLE_BYTES, '\0');
  bytes.append("DICM");
  return AppendDataset(meta, EXS_LittleEndianExplicit, EGL_withGL, bytes) &&
         AppendDataset(dataset, transferSyntax, EGL_withoutGL, bytes);
}
}  // namespace Deidentification
