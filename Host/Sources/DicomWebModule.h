#pragma once

#include "Host/Sources/RestTypes.h"
#include "Host/Sources/ServerContext.h"

#include <cstdint>
#include <string>

namespace VelkarnHost
{
// The built-in DICOMweb module, under its root: the list of declared DICOMweb
// servers ({root}/servers), a STOW-RS receiver (POST {root}/studies) and a
// QIDO-RS list of studies (GET {root}/studies). Thread-safe.
class DicomWebModule
{
public:
  // "root" as configured, e.g. "/dicom-web/"; see NormalizeRoot. A STOW-RS
  // request of more than "maximumParts" parts is refused (413).
  DicomWebModule(ServerContext& context, const std::string& root, uint32_t maximumParts);

  // "/dicom-web/" gives "/dicom-web"; "dicom-web" too; "/" gives "".
  static std::string NormalizeRoot(const std::string& root);

  // The root as the plug-ins list shows it, e.g. "/dicom-web/".
  std::string GetPublicRoot() const { return root_ + "/"; }

  // False when the URI is not one of the module's. Throws HostException.
  bool Handle(const RestRequest& request, RestAnswer& answer);

private:
  void HandleServers(const RestRequest& request, const std::string& name, RestAnswer& answer);
  void Store(const RestRequest& request, RestAnswer& answer);
  void ListStudies(const RestRequest& request, RestAnswer& answer);

  ServerContext& context_;
  std::string root_;  // without trailing slash; empty for "/"
  const uint32_t maximumParts_;
};
}  // namespace VelkarnHost
