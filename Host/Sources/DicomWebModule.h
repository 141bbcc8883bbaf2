#pragma once

#include "Host/Sources/DicomParser.h"
#include "Host/Sources/MappedFile.h"
#include "Host/Sources/MultipartReader.h"
#include "Host/Sources/RestTypes.h"
#include "Host/Sources/ServerContext.h"

#include <cstdint>
#include <string>
#include <vector>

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

  // Whether Handle takes this request, shown by its head, as a STOW-RS
  // request, which reads its body from a file (RestRequest::bodyFile) as
  // well as from memory. Quick; does not throw but std::bad_alloc.
  bool IsStoreRequest(const RestRequest& head) const;

private:
  // The path under the root, split; false when the URI is not under it.
  bool SplitModulePath(const std::string& uri, std::vector<std::string>& path) const;
  void HandleServers(const RestRequest& request, const std::string& name, RestAnswer& answer);
  void Store(const RestRequest& request, RestAnswer& answer);
  // Stores one part, read in place (from "bodyFile" when it is not null);
  // false with the reason in "error" and "reason" when it cannot.
  bool StorePart(const MultipartPart& part, const MappedFile* bodyFile, DicomSummary& summary,
                 std::string& error, int& reason);
  void ListStudies(const RestRequest& request, RestAnswer& answer);
  // QIDO-RS of the instances of one study: SOP Class and SOP Instance UIDs,
  // Instance Number, paged with "limit" and "offset".
  void ListStudyInstances(const RestRequest& request, const std::string& studyInstanceUid,
                          RestAnswer& answer);

  ServerContext& context_;
  std::string root_;  // without trailing slash; empty for "/"
  const uint32_t maximumParts_;
};
}  // namespace VelkarnHost
