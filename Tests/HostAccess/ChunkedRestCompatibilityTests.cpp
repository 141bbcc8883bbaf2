/*
 * Tests for Internals::ChunkedRestCompatibility, which merges a plain GET handler, a chunked POST
 * factory, a plain DELETE handler and a chunked PUT factory into one REST callback. The tests call
 * that callback through the fake host, either directly or through a registered route. EchoReader
 * answers "chunk count:body", so each test can see how the body was handed over. Every EchoReader
 * also updates readersAlive_, so the fixture's TearDown can check that the adapter destroyed each
 * reader, including readers whose Execute threw.
 */
#include "HostAccess/ChunkedRestCompatibility.h"
#include "HostAccess/RestAnswers.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <stdexcept>

using namespace VelkarnPlugins;
using Internals::NullChunkedRestCallback;
using Internals::NullRestCallback;

namespace
{
// Each EchoReader constructor raises this count and each destructor lowers it. SetUp zeroes it and
// TearDown requires zero, so any reader the adapter fails to delete makes the test fail.
int readersAlive_ = 0;

class EchoReader : public IChunkedRequestReader
{
public:
  explicit EchoReader(bool failOnExecute) : failOnExecute_(failOnExecute) { readersAlive_++; }
  ~EchoReader() override { readersAlive_--; }

  // Every call is counted, empty chunks included, so the echo also shows how many times the
  // adapter called AddChunk.
  void AddChunk(const void* data, size_t size) override
  {
    chunks_++;
    if (size > 0)
    {
      body_.append(static_cast<const char*>(data), size);
    }
  }

  // With failOnExecute_ set, Execute throws before answering. Otherwise it answers, for example,
  // "1:whole body" after a single AddChunk call carrying that text.
  void Execute(VelkarnPluginRestOutput* output) override
  {
    if (failOnExecute_)
    {
      throw std::runtime_error("failed");
    }
    AnswerString(std::to_string(chunks_) + ":" + body_, "text/plain", output);
  }

private:
  bool failOnExecute_;
  int chunks_ = 0;
  std::string body_;
};

IChunkedRequestReader* CreateEchoReader(const char*, const VelkarnPluginHttpRequest*)
{
  return new EchoReader(false);
}

IChunkedRequestReader* CreateFailingReader(const char*, const VelkarnPluginHttpRequest*)
{
  return new EchoReader(true);
}

// The lexical_cast of "x" throws boost::bad_lexical_cast, so this factory never returns a reader.
// The POST case in FailuresBecomeCodes expects code 15 from it.
IChunkedRequestReader* CreateBadCastReader(const char*, const VelkarnPluginHttpRequest*)
{
  boost::lexical_cast<int>("x");
  return nullptr;
}

void AnswerGet(VelkarnPluginRestOutput* output, const std::string& url, const VelkarnPluginHttpRequest*)
{
  AnswerString("get " + url, "text/plain", output);
}

// The DELETE case in FailuresBecomeCodes expects code 7 from this VelkarnException.
void ThrowOnDelete(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*)
{
  throw Velkarn::VelkarnException(Velkarn::ErrorCode_InexistentItem);
}
}  // namespace

class ChunkedRestCompatibilityTest : public HostAccessTest
{
protected:
  void SetUp() override
  {
    HostAccessTest::SetUp();
    readersAlive_ = 0;
  }
  void TearDown() override
  {
    EXPECT_EQ(0, readersAlive_) << "a reader was not destroyed";
    HostAccessTest::TearDown();
  }
};

TEST_F(ChunkedRestCompatibilityTest, AllowedMethodsInFixedOrder)
{
  struct Case
  {
    RestCallback getHandler;
    ChunkedRestCallback postHandler;
    RestCallback deleteHandler;
    ChunkedRestCallback putHandler;
    const char* allowed;
  };
  // The expected list always follows the order GET, POST, DELETE, PUT, whatever handlers are set.
  // Each null handler drops its method from the list, so four null handlers give an empty string.
  const Case cases[] = {
      {AnswerGet, NullChunkedRestCallback, NullRestCallback, NullChunkedRestCallback, "GET"},
      {AnswerGet, NullChunkedRestCallback, NullRestCallback, CreateEchoReader, "GET,PUT"},
      {NullRestCallback, CreateEchoReader, ThrowOnDelete, NullChunkedRestCallback, "POST,DELETE"},
      {AnswerGet, CreateEchoReader, ThrowOnDelete, CreateEchoReader, "GET,POST,DELETE,PUT"},
      {NullRestCallback, NullChunkedRestCallback, NullRestCallback, NullChunkedRestCallback, ""},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.allowed,
              Internals::GetAllowedMethods(c.getHandler, c.postHandler, c.deleteHandler, c.putHandler));
  }
}

TEST_F(ChunkedRestCompatibilityTest, MethodNotOfferedIsRefusedNamingTheOffered)
{
  VelkarnPluginRestCallback getOnly =
      Internals::ChunkedRestCompatibility<AnswerGet, NullChunkedRestCallback, NullRestCallback,
                                          NullChunkedRestCallback>;
  // A method with no handler is not an error: the call returns code 0 and a refusal that lists
  // only the offered methods, here "GET".
  FakeHost::RestAnswer post = host_.CallHandler(getOnly, VelkarnPluginHttpMethod_Post, "/r", {}, "body");
  EXPECT_EQ(0, post.code);
  EXPECT_EQ(FakeHost::RestAnswer::Kind_Refused, post.kind);
  EXPECT_EQ("GET", post.allowedMethods);

  VelkarnPluginRestCallback getAndPut =
      Internals::ChunkedRestCompatibility<AnswerGet, NullChunkedRestCallback, NullRestCallback,
                                          CreateEchoReader>;
  FakeHost::RestAnswer del = host_.CallHandler(getAndPut, VelkarnPluginHttpMethod_Delete, "/r");
  EXPECT_EQ("GET,PUT", del.allowedMethods);

  FakeHost::RestAnswer get = host_.CallHandler(getAndPut, VelkarnPluginHttpMethod_Get, "/r");
  EXPECT_EQ("get /r", get.body);
}

TEST_F(ChunkedRestCompatibilityTest, ReaderGetsTheWholeBodyAsOneChunk)
{
  // POST and PUT both get echo readers on "/upload", while GET and DELETE stay unoffered.
  RegisterChunkedRestCallback<NullRestCallback, CreateEchoReader, NullRestCallback, CreateEchoReader>(
      "/upload");

  FakeHost::RestAnswer post = host_.CallRoute(VelkarnPluginHttpMethod_Post, "/upload", "whole body");
  EXPECT_EQ(0, post.code);
  EXPECT_EQ("1:whole body", post.body);

  // Even an empty body is delivered as one AddChunk call, so the echo is "1:" and not "0:".
  FakeHost::RestAnswer put = host_.CallRoute(VelkarnPluginHttpMethod_Put, "/upload", "");
  EXPECT_EQ("1:", put.body);
}

TEST_F(ChunkedRestCompatibilityTest, FailuresBecomeCodes)
{
  struct Case
  {
    VelkarnPluginRestCallback callback;
    VelkarnPluginHttpMethod method;
    int code;
  };
  // All four cases use the same callback. POST fails in the factory (15), PUT fails in Execute (1)
  // while TearDown still requires the reader to be freed, DELETE throws a VelkarnException (7),
  // and an unknown method value 99 gives -1.
  const Case cases[] = {
      {Internals::ChunkedRestCompatibility<AnswerGet, CreateBadCastReader, ThrowOnDelete,
                                           CreateFailingReader>,
       VelkarnPluginHttpMethod_Post, 15},
      {Internals::ChunkedRestCompatibility<AnswerGet, CreateBadCastReader, ThrowOnDelete,
                                           CreateFailingReader>,
       VelkarnPluginHttpMethod_Put, 1},  // the reader is still destroyed
      {Internals::ChunkedRestCompatibility<AnswerGet, CreateBadCastReader, ThrowOnDelete,
                                           CreateFailingReader>,
       VelkarnPluginHttpMethod_Delete, 7},
      {Internals::ChunkedRestCompatibility<AnswerGet, CreateBadCastReader, ThrowOnDelete,
                                           CreateFailingReader>,
       static_cast<VelkarnPluginHttpMethod>(99), -1},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.code, host_.CallHandler(c.callback, c.method, "/r").code) << "method " << c.method;
  }
}

namespace
{
// A factory that returns no reader, so the adapter has nothing to feed the body to.
IChunkedRequestReader* NoReader(const char*, const VelkarnPluginHttpRequest*)
{
  return nullptr;
}
}  // namespace

TEST_F(ChunkedRestCompatibilityTest, FactoryWithoutReaderIsAPluginEngineError)
{
  VelkarnPluginRestCallback callback =
      Internals::ChunkedRestCompatibility<NullRestCallback, NoReader, NullRestCallback,
                                          NullChunkedRestCallback>;
  // The adapter must turn a missing reader into a PluginEngine error code rather than use the null
  // pointer.
  EXPECT_EQ(VelkarnPluginErrorCode_PluginEngine,
            host_.CallHandler(callback, VelkarnPluginHttpMethod_Post, "/r").code);
}
