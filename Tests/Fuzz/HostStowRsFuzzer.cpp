// Fuzz target of the stand-in host's STOW-RS receiver (POST
// {root}/studies of the DICOMweb module), through the module's own handler:
// the multipart reader, the DICOM parsing and the store. The first line of the
// input is the request's Content-Type, the rest the body.
//
// Whatever the request: it is refused with an error code of the module's
// (unsupported media type, bad request), or answered with a DICOM JSON object
// that holds the Referenced SOP Sequence, with a status of 200, 202 or 409.

#include "Host/Sources/DicomWebModule.h"
#include "Host/Sources/HostException.h"
#include "Tests/Fuzz/HostFuzzStore.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
void Require(bool condition, const std::string& message)
{
  if (!condition)
  {
    std::fprintf(stderr, "Broken property: %s\n", message.c_str());
    std::abort();
  }
}

bool ParseObject(const std::string& text, Json::Value& value)
{
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  VelkarnHost::ServerContext& context = HostFuzzStore::GetContext();
  static VelkarnHost::DicomWebModule module(context, "/dicom-web/", 10000);  // the host's default limit

  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');

  VelkarnHost::RestRequest request;
  request.method = VelkarnPluginHttpMethod_Post;
  request.uri = "/dicom-web/studies";
  request.headers["content-type"] = input.substr(0, newline);
  request.body = (newline == std::string::npos ? std::string() : input.substr(newline + 1));

  VelkarnHost::RestAnswer answer;
  try
  {
    Require(module.Handle(request, answer), "the module did not take its own URI");
  }
  catch (const VelkarnHost::HostException& e)
  {
    Require(e.GetErrorCode() == VelkarnPluginErrorCode_UnsupportedMediaType ||
                e.GetErrorCode() == VelkarnPluginErrorCode_BadRequest,
            "the receiver failed with an unexpected code: " + e.Describe());
    return 0;
  }

  Json::Value result;
  Require(answer.status == 200 || answer.status == 202 || answer.status == 409,
          "unexpected status " + std::to_string(answer.status));
  Require(ParseObject(answer.body, result) && result.isMember("00081199"),
          "the answer is not a DICOM JSON object with the Referenced SOP Sequence: " + answer.body);
  HostFuzzStore::Empty(context);
  return 0;
}
