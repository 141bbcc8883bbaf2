/*
 * Holds one destination record and turns it into a JSON object, back into a record, into a
 * DICOMweb base URL or into a transfer client. The enum-to-text helpers refuse values outside the
 * enumerations with ParameterOutOfRange, and their reverse refuses unknown text with
 * BadFileFormat. CreateClient reads serverType_ and protocolType_ together: the protocol picks the
 * client family, and the server type picks the URL form or the native client.
 */
#include "Plugin/ServerConfiguration.h"

#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxNativeClient.h"
#include "Plugin/RequestAuthentication.h"
#include "Plugin/VelkarnPeerClient.h"
#include "VelkarnFramework/Sources/SerializationToolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

namespace
{
// Member names of the JSON form. Serialize and Unserialize share them, so renaming one changes the
// stored format in both directions.
const char* const KEY_MODALITY_NAME = "ModalityName";
const char* const KEY_URL = "Url";
const char* const KEY_COMPRESS = "Compress";
const char* const KEY_HTTP_HEADERS = "HttpHeaders";
const char* const KEY_PUBLIC_PARAMETERS = "PublicParameters";
const char* const KEY_SERVER_TYPE = "ServerType";
const char* const KEY_PROTOCOL_TYPE = "ProtocolType";
const char* const KEY_AUTHENTICATION = "Authentication";

const char* ServerTypeToString(ServerType type)
{
  switch (type)
  {
    case ServerType_Generic:
      return "Generic";
    case ServerType_Velkarn:
      return "Velkarn";
    case ServerType_Dryx:
      return "Dryx";
    default:
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
  }
}

const char* ProtocolTypeToString(ProtocolType type)
{
  switch (type)
  {
    case ProtocolType_DicomWeb:
      return "DicomWeb";
    case ProtocolType_Native:
      return "Native";
    default:
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
  }
}

// Exact, case-sensitive match: "velkarn" is refused.
ServerType StringToServerType(const std::string& text)
{
  if (text == "Generic")
  {
    return ServerType_Generic;
  }
  else if (text == "Velkarn")
  {
    return ServerType_Velkarn;
  }
  else if (text == "Dryx")
  {
    return ServerType_Dryx;
  }
  else
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}

ProtocolType StringToProtocolType(const std::string& text)
{
  if (text == "DicomWeb")
  {
    return ProtocolType_DicomWeb;
  }
  else if (text == "Native")
  {
    return ProtocolType_Native;
  }
  else
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}
}  // namespace

// The values a new record starts with. Unserialize starts from them and assigns every scalar
// member, while authentication_ stays empty unless the source holds "Authentication".
ServerConfiguration::ServerConfiguration()
    : modalityName_("server"),
      url_("http://127.0.0.1:8042"),
      serverType_(ServerType_Velkarn),
      protocolType_(ProtocolType_Native),
      compress_(true)
{
}

void ServerConfiguration::SetModalityName(const std::string& name)
{
  // Checked before assignment, so a refused name leaves the record unchanged.
  if (name.empty())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
  }
  modalityName_ = name;
}

std::string ServerConfiguration::GetDicomWebRoot() const
{
  switch (serverType_)
  {
    case ServerType_Generic:
      return url_;
    case ServerType_Velkarn:
      return url_ + "/dicom-web";
    case ServerType_Dryx:
      return url_ + "/api/dicom-web";
    default:
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotImplemented);
  }
}

std::unique_ptr<ITransferClient> ServerConfiguration::CreateClient() const
{
  // The protocol decides first. DICOMweb works with every server type through GetDicomWebRoot,
  // while the native protocol has a client only for Velkarn and Dryx.
  switch (protocolType_)
  {
    case ProtocolType_DicomWeb:
    {
      auto client = std::make_unique<DicomWebClient>(GetDicomWebRoot(), httpHeaders_);
      // An empty authentication map attaches no authentication object, so such a client relies on
      // the fixed headers alone.
      if (!authentication_.empty())
      {
        client->SetAuthentication(std::make_shared<RequestAuthentication>(authentication_));
      }
      // The whole answer of any DICOMweb server is read, instance by instance; the
      // portal and the peers keep the reading they always had.
      client->SetReadWholeAnswer(serverType_ == ServerType_Generic);
      return client;
    }

    case ProtocolType_Native:
      switch (serverType_)
      {
        case ServerType_Velkarn:
          // Only this client receives compress_; the Dryx client takes just the URL and headers.
          return std::make_unique<VelkarnPeerClient>(url_, httpHeaders_, compress_);
        case ServerType_Dryx:
          return std::make_unique<DryxNativeClient>(url_, httpHeaders_);
        default:
          throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotImplemented);
      }

    default:
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotImplemented);
  }
}

void ServerConfiguration::Serialize(Json::Value& target) const
{
  // Replacing the target first drops any members it held before.
  target = Json::objectValue;
  target[KEY_MODALITY_NAME] = modalityName_;
  target[KEY_URL] = url_;
  target[KEY_COMPRESS] = compress_;
  Velkarn::SerializationToolbox::WriteMapOfStrings(target, httpHeaders_, KEY_HTTP_HEADERS);
  Velkarn::SerializationToolbox::WriteMapOfStrings(target, publicParameters_, KEY_PUBLIC_PARAMETERS);
  // The types are converted last, so an out-of-range value raises after the other members are
  // already written.
  target[KEY_SERVER_TYPE] = ServerTypeToString(serverType_);
  target[KEY_PROTOCOL_TYPE] = ProtocolTypeToString(protocolType_);
  // Written only when non-empty, so a record without such settings has no "Authentication" member.
  if (!authentication_.empty())
  {
    Velkarn::SerializationToolbox::WriteMapOfStrings(target, authentication_, KEY_AUTHENTICATION);
  }
}

ServerConfiguration ServerConfiguration::Unserialize(const Json::Value& source)
{
  namespace Serialization = Velkarn::SerializationToolbox;

  ServerConfiguration result;
  // Assigned directly: a stored record is taken as it is, empty name included
  result.modalityName_ = Serialization::ReadString(source, KEY_MODALITY_NAME);
  result.url_ = Serialization::ReadString(source, KEY_URL);
  result.compress_ = Serialization::ReadBoolean(source, KEY_COMPRESS);
  Serialization::ReadMapOfStrings(result.httpHeaders_, source, KEY_HTTP_HEADERS);
  Serialization::ReadMapOfStrings(result.publicParameters_, source, KEY_PUBLIC_PARAMETERS);
  // Both texts are read before either is converted. A missing "ProtocolType" member is therefore
  // reported by the reader even when "ServerType" holds an unknown text.
  const std::string serverType = Serialization::ReadString(source, KEY_SERVER_TYPE);
  const std::string protocolType = Serialization::ReadString(source, KEY_PROTOCOL_TYPE);
  result.serverType_ = StringToServerType(serverType);
  result.protocolType_ = StringToProtocolType(protocolType);
  // Optional: a record lacking the member reads as having no authentication settings.
  if (source.isMember(KEY_AUTHENTICATION))
  {
    Serialization::ReadMapOfStrings(result.authentication_, source, KEY_AUTHENTICATION);
  }
  return result;
}
