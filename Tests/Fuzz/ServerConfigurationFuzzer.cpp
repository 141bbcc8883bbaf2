// Fuzz target of the JSON form of a server record
// (ServerConfiguration::Unserialize), the part of the stored configuration
// that describes the destination. The input is JSON text; text that does not
// parse is not of interest here (the document's own parsing has its target).
//
// Whatever the record: reading raises nothing but ErrorCode_BadFileFormat; a
// record that reads is written and read back unchanged, and can make its
// transfer client or say why it cannot.

#include "Plugin/ServerConfiguration.h"
#include "Tests/Fuzz/FuzzSupport.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Refusals are logged through the host.
  FakeHost& host = FuzzSupport::PrepareFakeHost();
  const std::string text = FuzzSupport::ToText(data, size);

  Json::Value source;
  {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try
    {
      if (!reader->parse(text.data(), text.data() + text.size(), &source, &errors))
      {
        return -1;
      }
    }
    catch (const Json::Exception&)
    {
      return -1;
    }
  }

  ServerConfiguration server;
  try
  {
    server = ServerConfiguration::Unserialize(source);
  }
  catch (const Velkarn::VelkarnException& e)
  {
    FuzzSupport::Require(e.GetErrorCode() == Velkarn::ErrorCode_BadFileFormat,
                         std::string("reading raised ") + e.What() + " for: " + text);
    FuzzSupport::CheckHostMemory(host, "server record");
    return 0;
  }

  Json::Value written;
  server.Serialize(written);
  Json::Value rewritten;
  ServerConfiguration::Unserialize(written).Serialize(rewritten);
  FuzzSupport::Require(written == rewritten, "the record changed through a write and a read: " + text);

  try
  {
    FuzzSupport::Require(server.CreateClient() != nullptr, "no transfer client and no reason");
    server.GetDicomWebRoot();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    FuzzSupport::Require(e.GetErrorCode() == Velkarn::ErrorCode_NotImplemented,
                         std::string("making the client raised ") + e.What() + " for: " + text);
  }
  FuzzSupport::CheckHostMemory(host, "server record");
  return 0;
}
