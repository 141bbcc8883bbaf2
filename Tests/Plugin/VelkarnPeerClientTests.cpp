#include "Plugin/VelkarnPeerClient.h"
#include "Plugin/WorkerThreadPool.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"
#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>

using namespace TransferClientTesting;

namespace
{
const char* const BASE = "https://velkarn.zenbar.cloud/site";
const char* const BAD_ANSWER = "Bad format of the answer from the remote Velkarn peer";
const char* const COMPRESSED_REFUSED =
    "Cannot send compressed DICOM: Make sure that remote Velkarn is >= 1.6.0";
// What a compressed upload logs for an answer that was not a refusal of its
// body: the failure's own reason.
const char* const COMPRESSED_BAD_ANSWER =
    "Cannot send compressed DICOM: Bad format of the answer from the remote Velkarn peer";

// The remote server does not understand a gzip body (an old version).
FakeHost::RemoteHttpAnswer RefusedMediaType()
{
  FakeHost::RemoteHttpAnswer answer = FailedAnswer(VelkarnPluginErrorCode_UnsupportedMediaType);
  answer.status = 415;
  return answer;
}

// A remote Velkarn server: an upload answers {"ID": "id-<n>"}, and reading
// that instance back gives the SOP Instance UID found after "uid=" in the
// uploaded bytes (uncompressed first when the upload says gzip). The
// answers can be replaced to play a misbehaving server, for every instance
// or, with "faultyUid", for the instance of that UID only. The client calls
// it from several threads at once.
class RemotePeer
{
public:
  std::function<FakeHost::RemoteHttpAnswer(const std::string& id)> uploadAnswer;
  std::function<FakeHost::RemoteHttpAnswer(const std::string& uid)> verificationAnswer;
  std::string faultyUid;  // empty: the answers above serve every instance

  RemotePeer()
  {
    uploadAnswer = SoundUpload;
    verificationAnswer = SoundVerification;
  }

  static FakeHost::RemoteHttpAnswer SoundUpload(const std::string& id)
  {
    Json::Value answer;
    answer["ID"] = id;
    answer["Status"] = "Success";
    return JsonAnswer(answer);
  }

  static FakeHost::RemoteHttpAnswer SoundVerification(const std::string& uid)
  {
    Json::Value answer;
    answer["MainDicomTags"]["SOPInstanceUID"] = uid;
    answer["MainDicomTags"]["InstanceNumber"] = "1";
    return JsonAnswer(answer);
  }

  FakeHost::RemoteHttpHandler Handler()
  {
    return [this](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
    {
      const std::string uploadUrl = std::string(BASE) + "/instances";
      if (request.method == VelkarnPluginHttpMethod_Post && request.url == uploadUrl)
      {
        std::string dicom = request.body;
        const auto encoding = HeaderValues(request, "Content-Encoding");
        if (!encoding.empty() && encoding.back() == "gzip")
        {
          Velkarn::GzipCompressor().Uncompress(dicom, request.body.data(), request.body.size());
        }
        const size_t found = dicom.find("uid=");
        const std::string uid = (found == std::string::npos ? std::string() : dicom.substr(found + 4));

        std::string id;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          id = "id-" + std::to_string(stored_.size());
          stored_[id] = uid;
        }
        return IsFaulty(uid) ? uploadAnswer(id) : SoundUpload(id);
      }
      if (request.method == VelkarnPluginHttpMethod_Get &&
          request.url.compare(0, uploadUrl.size() + 1, uploadUrl + "/") == 0)
      {
        std::string uid;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          const auto found = stored_.find(request.url.substr(uploadUrl.size() + 1));
          if (found == stored_.end())
          {
            return FailedAnswer(VelkarnPluginErrorCode_InexistentItem);
          }
          uid = found->second;
        }
        return IsFaulty(uid) ? verificationAnswer(uid) : SoundVerification(uid);
      }
      return FailedAnswer(VelkarnPluginErrorCode_InexistentItem);
    };
  }

private:
  bool IsFaulty(const std::string& uid) const { return faultyUid.empty() || faultyUid == uid; }

  std::mutex mutex_;
  std::map<std::string, std::string> stored_;  // guarded by mutex_
};

// In front of a sound remote peer: counts the uploads in flight (from their
// arrival to their answer) and holds each one until "release" holds, given
// the most uploads seen in flight at once, or Release() was called, or 5 s
// have passed.
class UploadGate
{
public:
  explicit UploadGate(std::function<bool(size_t mostInFlight)> release) : release_(std::move(release)) {}

  FakeHost::RemoteHttpHandler Handler(FakeHost::RemoteHttpHandler sound)
  {
    return [this, sound](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp& raw)
    {
      if (request.method != VelkarnPluginHttpMethod_Post)
      {
        return sound(request, raw);
      }
      std::unique_lock<std::mutex> lock(mutex_);
      inFlight_++;
      mostInFlight_ = std::max(mostInFlight_, inFlight_);
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(5),
                        [this] { return released_ || release_(mostInFlight_); });
      lock.unlock();
      const FakeHost::RemoteHttpAnswer answer = sound(request, raw);
      lock.lock();
      inFlight_--;
      return answer;
    };
  }

  // Waits (at most 5 s) until "count" uploads are held, then lets them go.
  void ReleaseOnce(size_t count)
  {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5), [this, count] { return inFlight_ == count; });
      released_ = true;
    }
    changed_.notify_all();
  }

  size_t GetMostInFlight()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostInFlight_;
  }

private:
  const std::function<bool(size_t)> release_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;    // guarded by mutex_
  size_t inFlight_ = 0;      // guarded by mutex_
  size_t mostInFlight_ = 0;  // guarded by mutex_
};

class VelkarnPeerClientTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    host_ = &InstallFakeHost();
    host_->SetRemoteHttpHandler(peer_.Handler());
  }

  FakeHost& Host() { return *host_; }
  RemotePeer& Peer() { return peer_; }

private:
  FakeHost* host_ = nullptr;
  RemotePeer peer_;
};

std::string Dicom(const std::string& uid)
{
  return std::string("DICM\0\r\n", 7) + std::string(20000, 'x') + "uid=" + uid;
}

// 600 KB of pseudo-random capital letters, which gzip takes to about 350 KB:
// four of these, compressed or not, fill the bytes in flight that small
// instances may share.
std::string LargeDicom(const std::string& uid)
{
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(std::hash<std::string>()(uid)));
  std::string letters(600000, 'A');
  for (char& letter : letters)
  {
    letter = static_cast<char>('A' + random() % 26);
  }
  return std::string("DICM\0\r\n", 7) + letters + "uid=" + uid;
}

TEST_F(VelkarnPeerClientTest, SendsAndVerifiesEachInstanceAtOnce)
{
  for (bool compress : {false, true})
  {
    SCOPED_TRACE(compress);
    Host().ClearRemoteHttpRequests();

    VelkarnPeerClient client(std::string(BASE) + "//", {{"Authorization", "Basic dXNlcjpwYXNz"}}, compress);
    client.AddDicom("1.2.3", Dicom("1.2.3"));
    client.AddDicom("1.2.4", Dicom("1.2.4"));
    ASSERT_TRUE(client.Execute());

    // The two instances travel at once: their requests may interleave, but
    // each verification reads back what its own upload stored.
    std::vector<FakeHost::RemoteHttpRequest> uploads;
    std::vector<FakeHost::RemoteHttpRequest> verifications;
    for (const FakeHost::RemoteHttpRequest& request : Host().GetRemoteHttpRequests())
    {
      (request.method == VelkarnPluginHttpMethod_Post ? uploads : verifications).push_back(request);
    }
    ASSERT_EQ(2u, uploads.size());
    ASSERT_EQ(2u, verifications.size());

    std::set<std::string> sentDicoms;
    for (const FakeHost::RemoteHttpRequest& upload : uploads)
    {
      EXPECT_EQ(std::string(BASE) + "/instances", upload.url);
      std::vector<std::pair<std::string, std::string>> uploadHeaders = {
          {"Authorization", "Basic dXNlcjpwYXNz"}, {"Expect", ""}};
      std::string dicom = upload.body;
      if (compress)
      {
        uploadHeaders.insert(uploadHeaders.begin() + 1, {"Content-Encoding", "gzip"});

        // A complete gzip stream at level 6
        Velkarn::GzipCompressor compressor;
        compressor.SetCompressionLevel(6);
        compressor.Uncompress(dicom, upload.body.data(), upload.body.size());
        std::string expected;
        compressor.Compress(expected, dicom.data(), dicom.size());
        EXPECT_TRUE(expected == upload.body);
        EXPECT_LT(upload.body.size(), dicom.size());
      }
      EXPECT_EQ(uploadHeaders, upload.headers);
      sentDicoms.insert(dicom);
    }
    EXPECT_EQ((std::set<std::string>{Dicom("1.2.3"), Dicom("1.2.4")}), sentDicoms);

    // The remote server numbers the instances that it has stored so far
    const size_t storedBefore = (compress ? 2 : 0);
    std::set<std::string> verifiedUrls;
    for (const FakeHost::RemoteHttpRequest& verification : verifications)
    {
      const std::vector<std::pair<std::string, std::string>> verificationHeaders = {
          {"Authorization", "Basic dXNlcjpwYXNz"}};
      EXPECT_EQ(verificationHeaders, verification.headers);
      EXPECT_TRUE(verification.bodyNull);
      verifiedUrls.insert(verification.url);
    }
    EXPECT_EQ(
        (std::set<std::string>{std::string(BASE) + "/instances/id-" + std::to_string(storedBefore),
                               std::string(BASE) + "/instances/id-" + std::to_string(storedBefore + 1)}),
        verifiedUrls);
    EXPECT_TRUE(LoggedLines(Host()).empty());
  }
}

// The watch worker's pool carries the instances: a batch makes no threads of
// its own.
TEST_F(VelkarnPeerClientTest, InstancesTravelOnTheGivenThreadPool)
{
  WorkerThreadPool pool;
  {
    VelkarnPeerClient client(BASE, {}, true);
    client.UseThreadPool(&pool);
    client.AddDicom("1.2.3", Dicom("1.2.3"));
    client.AddDicom("1.2.4", Dicom("1.2.4"));
    ASSERT_TRUE(client.Execute());
  }

  // Compression, then upload: at least a thread each.
  EXPECT_GE(pool.CountThreads(), 2u);
  EXPECT_EQ(4u, Host().GetRemoteHttpRequests().size());
}

// Below SMALLEST_COMPRESSED_INSTANCE bytes, a compressing client sends the
// file as it is, with no "Content-Encoding" of its own; from that size on, in
// gzip.
TEST_F(VelkarnPeerClientTest, SmallInstancesTravelUncompressed)
{
  const std::string suffix = "uid=1.2.3";
  const std::string small(VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE - 1 - suffix.size(), 'x');
  const std::string large(VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE - suffix.size(), 'x');
  for (const std::string& dicom : {small + suffix, large + suffix})
  {
    SCOPED_TRACE(dicom.size());
    Host().ClearRemoteHttpRequests();

    VelkarnPeerClient client(BASE, {}, true);
    client.AddDicom("1.2.3", dicom);
    ASSERT_TRUE(client.Execute());

    const FakeHost::RemoteHttpRequest upload = Host().GetRemoteHttpRequests().at(0);
    ASSERT_EQ(VelkarnPluginHttpMethod_Post, upload.method);
    if (dicom.size() < VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE)
    {
      EXPECT_TRUE(HeaderValues(upload, "Content-Encoding").empty());
      EXPECT_TRUE(upload.body == dicom);
    }
    else
    {
      EXPECT_EQ(std::vector<std::string>{"gzip"}, HeaderValues(upload, "Content-Encoding"));
      std::string uncompressed;
      Velkarn::GzipCompressor().Uncompress(uncompressed, upload.body.data(), upload.body.size());
      EXPECT_TRUE(uncompressed == dicom);
    }
    EXPECT_TRUE(LoggedLines(Host()).empty());
  }
}

// An upload answered with the identifier under which this server stores the
// instance is verified by that answer; any other identifier is read back.
TEST_F(VelkarnPeerClientTest, AnInstanceStoredUnderItsLocalIdentifierIsNotReadBack)
{
  // The remote peer names its first instance "id-0", its second "id-1"
  {
    VelkarnPeerClient client(BASE, {}, true);
    client.AddStoredDicom("1.2.3", Dicom("1.2.3"), "id-0");
    ASSERT_TRUE(client.Execute());
  }
  {
    VelkarnPeerClient client(BASE, {}, true);
    client.AddStoredDicom("1.2.4", Dicom("1.2.4"), "id-0");
    ASSERT_TRUE(client.Execute());
  }

  std::vector<std::string> requests;
  for (const FakeHost::RemoteHttpRequest& request : Host().GetRemoteHttpRequests())
  {
    requests.push_back((request.method == VelkarnPluginHttpMethod_Post ? "POST " : "GET ") + request.url);
  }
  const std::string instances = std::string(BASE) + "/instances";
  EXPECT_EQ(
      (std::vector<std::string>{"POST " + instances, "POST " + instances, "GET " + instances + "/id-1"}),
      requests);

  // Read back, a stored instance of another SOP Instance UID still fails it
  Host().ClearRemoteHttpRequests();
  Peer().verificationAnswer = [](const std::string&) { return RemotePeer::SoundVerification("9.9.9"); };
  VelkarnPeerClient client(BASE, {}, true);
  client.AddStoredDicom("1.2.5", Dicom("1.2.5"), "id-0");
  EXPECT_FALSE(client.Execute());
  EXPECT_EQ(2u, Host().CountRemoteHttpRequests());
}

TEST_F(VelkarnPeerClientTest, ExecuteOnAnEmptyBatchSucceedsWithoutARequest)
{
  VelkarnPeerClient client(BASE, {}, true);
  EXPECT_TRUE(client.Execute());
  EXPECT_EQ(0u, Host().CountRemoteHttpRequests());
}

// The first instance fails in one of the ways a remote server can fail, the
// two instances after it are stored: the batch fails, and only the failed
// instance's lines are logged.
TEST_F(VelkarnPeerClientTest, OneFailedInstanceFailsTheBatch)
{
  const Line notReceived =
      Error("Velkarn protocol - DICOM file with SOP Instance UID was not properly received: 1.2.3");

  struct Case
  {
    std::string name;
    bool compress;
    std::function<FakeHost::RemoteHttpAnswer(const std::string&)> upload;        // null: a sound answer
    std::function<FakeHost::RemoteHttpAnswer(const std::string&)> verification;  // null: a sound answer
    size_t requests;  // made for the failed instance
    std::vector<Line> logs;
  };

  const auto answer = [](const std::string& body)
  { return [body](const std::string&) { return Answer(body); }; };
  const auto failure = [](const std::string&) { return RefusedMediaType(); };
  const auto serverError = [](const std::string&) { return FailedAnswer(); };

  std::vector<Case> cases = {
      {"compressed upload refused", true, failure, nullptr, 1, {Error(COMPRESSED_REFUSED)}},
      {"compressed upload failed otherwise",
       true,
       serverError,
       nullptr,
       1,
       {Error("Cannot send compressed DICOM: HTTP status 500")}},
      {"upload refused", false, failure, nullptr, 1, {}},
      {"verification refused", true, nullptr, failure, 2, {}},
      {"another instance stored",
       true,
       nullptr,
       [](const std::string&)
       {
         Json::Value stored;
         stored["MainDicomTags"]["SOPInstanceUID"] = "1.2.3.4";
         return JsonAnswer(stored);
       },
       2,
       {notReceived}},
      {"UID with a trailing NUL",
       false,
       nullptr,
       [](const std::string&) { return Answer(R"({"MainDicomTags": {"SOPInstanceUID": "1.2.3\u0000"}})"); },
       2,
       {notReceived}},
  };

  for (const char* body : {R"({"ID": 5})", R"({"ID": null})", R"({"ID": ["id-0"]})", R"({"ID": {"x": 1}})",
                           R"({"Id": "id-0"})", R"({})", R"(["id-0"])", R"("id-0")", R"(0)", R"(null)"})
  {
    cases.push_back(
        {std::string("upload answer ") + body, true, answer(body), nullptr, 1, {Error(BAD_ANSWER)}});
  }
  for (const std::string& body : UnreadableBodies())
  {
    cases.push_back({"unreadable upload answer " + body.substr(0, 20),
                     false,
                     answer(body),
                     nullptr,
                     1,
                     {Error("Cannot convert HTTP answer body to JSON")}});
    cases.push_back({"unreadable compressed upload answer " + body.substr(0, 20),
                     true,
                     answer(body),
                     nullptr,
                     1,
                     {Error("Cannot convert HTTP answer body to JSON"), Error(COMPRESSED_BAD_ANSWER)}});
    cases.push_back({"unreadable verification answer " + body.substr(0, 20),
                     true,
                     nullptr,
                     answer(body),
                     2,
                     {Error("Cannot convert HTTP answer body to JSON")}});
  }
  for (const char* body :
       {R"({})", R"({"MainDicomTags": []})", R"({"MainDicomTags": "1.2.3"})", R"({"MainDicomTags": null})",
        R"({"MainDicomTags": {"SOPInstanceUID": 123}})", R"({"MainDicomTags": {"SOPInstanceUID": null}})",
        R"({"MainDicomTags": {"SOPInstanceUID": ["1.2.3"]}})",
        R"({"MainDicomTags": {"sopinstanceuid": "1.2.3"}})", R"({"SOPInstanceUID": "1.2.3"})",
        R"([{"MainDicomTags": {"SOPInstanceUID": "1.2.3"}}])", R"("1.2.3")"})
  {
    cases.push_back(
        {std::string("verification answer ") + body, false, nullptr, answer(body), 2, {Error(BAD_ANSWER)}});
  }

  const RemotePeer sound;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Host().ClearLogs();
    Host().ClearRemoteHttpRequests();
    Peer().uploadAnswer = c.upload ? c.upload : sound.uploadAnswer;
    Peer().verificationAnswer = c.verification ? c.verification : sound.verificationAnswer;

    Peer().faultyUid = "1.2.3";

    VelkarnPeerClient client(BASE, {}, c.compress);
    client.AddDicom("1.2.3", Dicom("1.2.3"));
    client.AddDicom("1.2.4", Dicom("1.2.4"));
    client.AddDicom("1.2.5", Dicom("1.2.5"));
    EXPECT_FALSE(client.Execute());
    EXPECT_EQ(c.logs, LoggedLines(Host()));

    // 1.2.4 and 1.2.5 travelled with 1.2.3 (or not at all, had it failed
    // first): two requests each or none
    const size_t requests = Host().CountRemoteHttpRequests();
    EXPECT_TRUE(requests == c.requests || requests == c.requests + 2 || requests == c.requests + 4)
        << requests;
    EXPECT_EQ(0u, client.GetReport().GetRefusedInstances().count("1.2.4"));
  }
}

// Once an instance has failed, no instance starts: only those already in
// flight (at most MOST_CONCURRENT_INSTANCES) were sent, and the failure is logged
// once.
TEST_F(VelkarnPeerClientTest, NoInstanceStartsOnceTheBatchHasFailed)
{
  Peer().uploadAnswer = [](const std::string&) { return RefusedMediaType(); };

  VelkarnPeerClient client(BASE, {}, true);
  for (int i = 0; i < 12; i++)
  {
    const std::string uid = "1.2." + std::to_string(i);
    client.AddDicom(uid, Dicom(uid));
  }
  EXPECT_FALSE(client.Execute());

  const size_t uploads = Host().CountRemoteHttpRequests();
  EXPECT_GE(uploads, 1u);
  EXPECT_LE(uploads, VelkarnPeerClient::MOST_CONCURRENT_INSTANCES);
  EXPECT_EQ(std::vector<Line>{Error(COMPRESSED_REFUSED)}, LoggedLines(Host()));
}

// The remote server holds every upload until as many as the client may send
// at once are in flight (or 5 s have passed): the client keeps exactly
// CONCURRENT_INSTANCES large instances on the way, compressed or not, and
// MOST_CONCURRENT_INSTANCES small ones, never more, and every instance is
// verified.
TEST_F(VelkarnPeerClientTest, KeepsFourLargeOrEightSmallInstancesInFlight)
{
  struct Case
  {
    const char* name;
    std::function<std::string(const std::string&)> make;
    bool compress;
    size_t inFlight;
  };
  const Case cases[] = {
      {"small", Dicom, false, VelkarnPeerClient::MOST_CONCURRENT_INSTANCES},
      {"small, compressed", Dicom, true, VelkarnPeerClient::MOST_CONCURRENT_INSTANCES},
      {"large", LargeDicom, false, VelkarnPeerClient::CONCURRENT_INSTANCES},
      {"large, compressed", LargeDicom, true, VelkarnPeerClient::CONCURRENT_INSTANCES},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Host().ClearRemoteHttpRequests();
    const size_t inFlight = c.inFlight;
    UploadGate gate([inFlight](size_t mostInFlight) { return mostInFlight >= inFlight; });
    Host().SetRemoteHttpHandler(gate.Handler(Peer().Handler()));

    VelkarnPeerClient client(BASE, {}, c.compress);
    for (int i = 0; i < 12; i++)
    {
      const std::string uid = "1.2." + std::to_string(i);
      client.AddDicom(uid, c.make(uid));
    }
    EXPECT_TRUE(client.Execute());

    EXPECT_EQ(c.inFlight, gate.GetMostInFlight());
    EXPECT_EQ(24u, Host().CountRemoteHttpRequests());
    EXPECT_TRUE(LoggedLines(Host()).empty());
  }
}

// With compression, the instances that follow are compressed while the
// uploads in flight wait for the remote server: the remote server answers no
// upload until six AddDicom calls have returned (four uploading, two
// compressed and waiting for a slot). Compressing inside the upload slots
// would block the fifth call until an upload was answered.
TEST_F(VelkarnPeerClientTest, CompressesTheNextInstancesWhileUploadsWait)
{
  UploadGate gate([](size_t) { return false; });
  Host().SetRemoteHttpHandler(gate.Handler(Peer().Handler()));

  const size_t ahead = VelkarnPeerClient::CONCURRENT_INSTANCES + VelkarnPeerClient::COMPRESSING_INSTANCES;
  const auto start = std::chrono::steady_clock::now();
  VelkarnPeerClient client(BASE, {}, true);
  for (size_t i = 0; i < ahead; i++)
  {
    const std::string uid = "1.2." + std::to_string(i);
    client.AddDicom(uid, LargeDicom(uid));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  gate.ReleaseOnce(VelkarnPeerClient::CONCURRENT_INSTANCES);

  for (size_t i = ahead; i < ahead + 4; i++)
  {
    const std::string uid = "1.2." + std::to_string(i);
    client.AddDicom(uid, LargeDicom(uid));
  }
  EXPECT_TRUE(client.Execute());

  // Well under the remote server's 5 s hold: no call waited for an answer.
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(VelkarnPeerClient::CONCURRENT_INSTANCES, gate.GetMostInFlight());
  EXPECT_EQ(2 * (ahead + 4), Host().CountRemoteHttpRequests());
  EXPECT_TRUE(LoggedLines(Host()).empty());
}

TEST_F(VelkarnPeerClientTest, AFailureAfterSomeInstancesStillFailsTheBatch)
{
  // The third of four instances is refused by the remote server
  Peer().faultyUid = "1.2.5";
  Peer().uploadAnswer = [](const std::string&) { return FailedAnswer(); };

  VelkarnPeerClient client(BASE, {}, true);
  for (const char* uid : {"1.2.3", "1.2.4", "1.2.5", "1.2.6"})
  {
    client.AddDicom(uid, Dicom(uid));
  }
  EXPECT_FALSE(client.Execute());
  EXPECT_EQ(std::vector<Line>{Error("Cannot send compressed DICOM: HTTP status 500")}, LoggedLines(Host()));
  EXPECT_TRUE(client.GetReport().GetRefusedInstances().empty());
  EXPECT_TRUE(client.GetReport().IsUnreachable());
}

// Four instances in flight at once all fail in the same way: the batch's
// failure is logged once, not once per instance, the HTTP layer's line for an
// answer that is not JSON included.
TEST_F(VelkarnPeerClientTest, AFailedBatchLogsItsFailureOnce)
{
  const auto unreadable = [](const std::string&) { return Answer("<html>Bad gateway</html>"); };
  const auto refused = [](const std::string&) { return RefusedMediaType(); };
  const auto anotherShape = [](const std::string&) { return Answer("{}"); };
  const Line notJson = Error("Cannot convert HTTP answer body to JSON");

  const struct
  {
    const char* name;
    bool compress;
    std::function<FakeHost::RemoteHttpAnswer(const std::string&)> upload;        // null: a sound answer
    std::function<FakeHost::RemoteHttpAnswer(const std::string&)> verification;  // null: a sound answer
    std::vector<Line> logs;
  } cases[] = {
      {"unreadable upload answers", false, unreadable, nullptr, {notJson}},
      {"unreadable compressed upload answers",
       true,
       unreadable,
       nullptr,
       {notJson, Error(COMPRESSED_BAD_ANSWER)}},
      {"refused compressed uploads", true, refused, nullptr, {Error(COMPRESSED_REFUSED)}},
      {"unreadable verification answers", false, nullptr, unreadable, {notJson}},
      {"verification answers of another shape", true, nullptr, anotherShape, {Error(BAD_ANSWER)}},
  };

  const RemotePeer sound;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Host().ClearLogs();
    Peer().uploadAnswer = c.upload ? c.upload : sound.uploadAnswer;
    Peer().verificationAnswer = c.verification ? c.verification : sound.verificationAnswer;

    // No upload is answered before all four are in flight
    UploadGate gate([](size_t mostInFlight) { return mostInFlight >= 4; });
    Host().SetRemoteHttpHandler(gate.Handler(Peer().Handler()));

    VelkarnPeerClient client(BASE, {}, c.compress);
    for (const char* uid : {"1.2.1", "1.2.2", "1.2.3", "1.2.4"})
    {
      client.AddDicom(uid, Dicom(uid));
    }
    EXPECT_FALSE(client.Execute());

    EXPECT_EQ(VelkarnPeerClient::CONCURRENT_INSTANCES, gate.GetMostInFlight());
    EXPECT_EQ(c.logs, LoggedLines(Host()));
  }
}

// 1.2.2 and 1.2.3 are both stored under another UID, and 1.2.3's failure
// comes first: 1.2.2's verification is answered only once a line has been
// logged, or after 1 s (a quiet period: the lines of a failed batch are
// written once all its instances have ended). The lines are those of a
// client sending one instance at a time: 1.2.2's, then 1.2.3's only if the
// batch goes on after a refusal. Both instances count as refused.
TEST_F(VelkarnPeerClientTest, FailuresAreLoggedInBatchOrder)
{
  const auto notReceived = [](const std::string& uid)
  { return Error("Velkarn protocol - DICOM file with SOP Instance UID was not properly received: " + uid); };

  Peer().verificationAnswer = [this](const std::string& uid)
  {
    if (uid != "1.2.2" && uid != "1.2.3")
    {
      return RemotePeer::SoundVerification(uid);
    }
    if (uid == "1.2.2")
    {
      FakeHost::WaitUntil([this] { return !Host().GetLogs().empty(); }, std::chrono::milliseconds(1000));
    }
    return RemotePeer::SoundVerification("9.9.9");
  };

  for (const bool continueAfterRefusal : {false, true})
  {
    SCOPED_TRACE(continueAfterRefusal);
    Host().ClearLogs();

    VelkarnPeerClient client(BASE, {}, false);
    client.SetContinueAfterRefusal(continueAfterRefusal);
    for (const char* uid : {"1.2.1", "1.2.2", "1.2.3", "1.2.4"})
    {
      client.AddDicom(uid, Dicom(uid));
    }
    EXPECT_FALSE(client.Execute());

    const std::vector<Line> expected = continueAfterRefusal
                                           ? std::vector<Line>{notReceived("1.2.2"), notReceived("1.2.3")}
                                           : std::vector<Line>{notReceived("1.2.2")};
    EXPECT_EQ(expected, LoggedLines(Host()));

    const auto& refused = client.GetReport().GetRefusedInstances();
    EXPECT_EQ(1u, refused.count("1.2.2"));
    EXPECT_EQ(1u, refused.count("1.2.3"));
    EXPECT_FALSE(client.GetReport().IsUnreachable());
  }
}

// The remote "ID" goes into the verification URL only when it is made of
// letters, digits, '-', '.' and '_' and is no dot segment; any other answer
// is a bad answer that makes no second request, so it cannot change the
// request path or add a query.
TEST_F(VelkarnPeerClientTest, RemoteIdentifierReachesTheVerificationPathOnlyWhenSafe)
{
  const std::string uploadUrl = std::string(BASE) + "/instances";

  const struct
  {
    std::string id;
    bool accepted;
  } cases[] = {
      {"8a8cf898-ca27cd9d-4d4a6f2c-5e3f6e26-c2b9a1d4", true},
      {"Az09-._", true},
      {"...", true},
      {"../x?y", false},
      {"..", false},
      {".", false},
      {"", false},
      {"a/b", false},
      {"a%2Fb", false},
      {"a b", false},
      {"a?b", false},
      {"a#b", false},
      {"a\r\nHost: x", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.id);
    Host().ClearLogs();
    Host().ClearRemoteHttpRequests();
    Host().SetRemoteHttpHandler(
        [&c](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
        {
          Json::Value answer;
          if (request.method == VelkarnPluginHttpMethod_Post)
          {
            answer["ID"] = c.id;
          }
          else
          {
            answer["MainDicomTags"]["SOPInstanceUID"] = "1.2.3";
          }
          return JsonAnswer(answer);
        });

    VelkarnPeerClient client(BASE, {}, false);
    client.AddDicom("1.2.3", Dicom("1.2.3"));
    EXPECT_EQ(c.accepted, client.Execute());

    // A refused "ID" makes no verification request at all.
    const auto requests = Host().GetRemoteHttpRequests();
    EXPECT_EQ(c.accepted ? 2u : 1u, requests.size());
    EXPECT_EQ(uploadUrl, requests.at(0).url);
    if (c.accepted && requests.size() == 2)
    {
      EXPECT_EQ(uploadUrl + "/" + c.id, requests[1].url);
      EXPECT_TRUE(LoggedLines(Host()).empty());
    }
    else
    {
      EXPECT_EQ(std::vector<Line>{Error(BAD_ANSWER)}, LoggedLines(Host()));
      EXPECT_EQ((std::map<std::string, std::string>{{"1.2.3", BAD_ANSWER}}),
                client.GetReport().GetRefusedInstances());
      EXPECT_FALSE(client.GetReport().IsUnreachable());
    }
  }
}

TEST_F(VelkarnPeerClientTest, TestConnectionReadsTheSystemDescription)
{
  ExpectConnectionTests(Host(),
                        []
                        {
                          return std::make_unique<VelkarnPeerClient>(
                              std::string(BASE) + "/", Headers{{"Authorization", "Basic abc"}}, true);
                        },
                        {
                            {Answer(R"({"Name": "Velkarn", "Version": "2.0.0"})"), true},
                            {Answer(R"({"Version": null})"), true},
                            {Answer(R"({"version": "2.0.0"})"), false},
                            {Answer(R"({})"), false},
                            {Answer(R"([{"Version": "2.0.0"}])"), false},
                            {Answer(R"("Version")"), false},
                        },
                        std::string(BASE) + "/system", {{"Authorization", "Basic abc"}});
}
}  // namespace
