#pragma once

#include "Plugin/ITransferClient.h"
#include "Plugin/ServerTypes.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <string>

// One remote destination: where it is, how to authenticate (credentials live
// in the HTTP headers, in clear), which kind of server it is and which
// transfer protocol to use. A plain copyable value without lock: the active
// server is reached only under PluginConfiguration::Lock, and code working
// outside that lock works on its own copy.
//
// JSON form: {"ModalityName", "Url", "Compress", "HttpHeaders",
// "PublicParameters", "ServerType", "ProtocolType"}, and "Authentication"
// only when the record has such settings.
class ServerConfiguration
{
public:
  // Modality "server", "http://127.0.0.1:8042", a Velkarn peer reached with
  // the native protocol, compression on, no headers, no public parameters.
  ServerConfiguration();

  const std::string& GetModalityName() const { return modalityName_; }

  // Raises ErrorCode_ParameterOutOfRange (record unchanged) on an empty name.
  void SetModalityName(const std::string& name);

  const std::string& GetUrl() const { return url_; }
  void SetUrl(const std::string& url) { url_ = url; }

  ServerType GetServerType() const { return serverType_; }
  void SetServerType(ServerType type) { serverType_ = type; }

  ProtocolType GetProtocolType() const { return protocolType_; }
  void SetProtocolType(ProtocolType type) { protocolType_ = type; }

  // Only the peer client uses it: gzip-compressed uploads.
  bool IsCompress() const { return compress_; }
  void SetCompress(bool compress) { compress_ = compress; }

  // Added to every request sent to the destination ("Authorization" holds the
  // credentials).
  const std::map<std::string, std::string>& GetHttpHeaders() const { return httpHeaders_; }
  std::map<std::string, std::string>& GetHttpHeaders() { return httpHeaders_; }

  // How requests authenticate beyond the fixed headers: the settings of
  // Plugin/AuthenticationSettings.h (an access token obtained from a token
  // endpoint, a client certificate). Credentials, like the headers. Only the
  // DICOMweb client uses them.
  const std::map<std::string, std::string>& GetAuthentication() const { return authentication_; }
  std::map<std::string, std::string>& GetAuthentication() { return authentication_; }

  // Facts that may be shown to users ("URL", "Description"); never credentials.
  const std::map<std::string, std::string>& GetPublicParameters() const { return publicParameters_; }
  std::map<std::string, std::string>& GetPublicParameters() { return publicParameters_; }

  // The base URL of the server's DICOMweb API: the URL itself (Generic), or
  // followed by "/dicom-web" (Velkarn) or "/api/dicom-web" (Dryx). Raises
  // ErrorCode_NotImplemented for a server type outside the enumeration.
  std::string GetDicomWebRoot() const;

  // A new transfer client for this destination, owned by the caller; never
  // null. Raises ErrorCode_NotImplemented when the native protocol of the
  // server type has no client (Generic), or for values outside the
  // enumerations.
  std::unique_ptr<ITransferClient> CreateClient() const;

  // Replaces "target" with the JSON form. Raises
  // ErrorCode_ParameterOutOfRange for a type outside the enumerations, the
  // target then partly written.
  void Serialize(Json::Value& target) const;

  // Reads the JSON form; every member is required but "Authentication". A missing or mistyped
  // member raises ErrorCode_BadFileFormat with the reader's detail; an
  // unknown "ServerType" or "ProtocolType" text (compared case-sensitively)
  // raises it without detail. Values are taken as they are stored.
  static ServerConfiguration Unserialize(const Json::Value& source);

  // Declares the destination in the host (as a peer or a DICOMweb server) so
  // that users can also send to it by hand; a refusal of the host is logged,
  // not raised.
  void RegisterModality() const;

  // Removes the declaration made by RegisterModality; a failure is logged.
  void UnregisterModality();

private:
  std::string modalityName_;
  std::string url_;
  ServerType serverType_;
  ProtocolType protocolType_;
  bool compress_;
  std::map<std::string, std::string> httpHeaders_;
  std::map<std::string, std::string> publicParameters_;
  std::map<std::string, std::string> authentication_;
};
