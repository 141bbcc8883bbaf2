// Verification of the delivered instances with the managed server: the
// local host asks the remote one, study by study, which instances it holds,
// and sends again what it lacks.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
// Stores "perStudy" new instances of each of "studies" new studies in the
// local host; returns their identifiers, study after study.
std::vector<std::string> StoreStudies(const TestHarness::HttpTestClient& client, size_t studies,
                                      size_t perStudy)
{
  std::vector<std::string> ids;
  for (size_t s = 0; s < studies; s++)
  {
    const std::string study = TestHarness::MakeUid();
    for (size_t i = 0; i < perStudy; i++)
    {
      TestHarness::DicomInstanceSpec spec;
      spec.studyInstanceUid = study;
      spec.sopInstanceUid = TestHarness::MakeUid();
      spec.instanceNumber = static_cast<int>(i + 1);
      spec.pixelDataSize = 64;
      spec.seed = static_cast<unsigned>(s * 100 + i + 1);
      ids.push_back(StoreInstance(client, TestHarness::MakeDicomInstance(spec)));
    }
  }
  return ids;
}

bool IsDone(const Json::Value& status)
{
  return status["Verification"].asString() == "Done";
}
}  // namespace

// Three instances lost at the destination: exactly those are queued again,
// and they arrive; a second verification finds nothing missing.
TEST(VerifyDelivery, InstancesLostAtTheManagedServerAreSentAgain)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());

  const std::vector<std::string> ids = StoreStudies(local, 2, 4);
  bed.GetApi().WaitForCounter("InstancesSuccess", ids.size());
  ASSERT_EQ(std::set<std::string>(ids.begin(), ids.end()), ListInstances(remote));

  // Two of the first study, one of the second
  for (const std::string& lost : {ids[0], ids[2], ids[5]})
  {
    ASSERT_EQ(200, remote.Delete("/instances/" + lost).status);
  }

  bed.GetApi().PostOk("verify");
  Json::Value status = bed.GetApi().WaitForStatus(IsDone, "the verification ends");
  EXPECT_EQ(2u, status["StudiesChecked"].asUInt64());
  EXPECT_EQ(3u, status["InstancesMissing"].asUInt64());
  EXPECT_EQ(3u, status["InstancesQueuedAgain"].asUInt64());
  EXPECT_TRUE(status["VerificationFailure"].isNull());

  bed.GetApi().WaitForCounter("InstancesSuccess", ids.size() + 3);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), ListInstances(remote));
  EXPECT_EQ(0u, bed.GetApi().GetCounter("InstancesError"));
  EXPECT_TRUE(bed.GetLocal().LogContains("audit: verify, user"));
  EXPECT_TRUE(bed.GetLocal().LogContains(
      "audit: verify Done (2 studies checked, 3 instances missing, 3 queued again)"));

  // Everything is there again
  bed.GetApi().PostOk("verify");
  status = bed.GetApi().WaitForStatus(
      [](const Json::Value& current) { return IsDone(current) && current["StudiesChecked"].asUInt64() == 2; },
      "the second verification ends");
  EXPECT_EQ(0u, status["InstancesMissing"].asUInt64());
  EXPECT_EQ(0u, status["InstancesQueuedAgain"].asUInt64());
}
