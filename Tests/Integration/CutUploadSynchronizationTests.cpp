// An upload cut off in the middle is neither stored by the local host nor
// sent by the plug-in: the whole file, uploaded afterwards, is what reaches
// the managed server, byte for byte.

#include "Tests/Harness/RawConnection.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

using namespace ZenbarIntegration;

TEST(CutUploadSynchronization, OnlyTheWholeUploadIsStoredAndSent)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());

  const std::string dicom = MakeTestInstance(300000);
  const uint16_t port = bed.GetLocal().GetPort();
  for (size_t offset : {size_t(0), size_t(200), dicom.size() / 2, dicom.size() - 1})
  {
    TestHarness::RawConnection connection(port);
    ASSERT_TRUE(connection.Send("POST /instances HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Length: " + std::to_string(dicom.size()) + "\r\n\r\n" +
                                dicom.substr(0, offset)));
    connection.ShutdownWrite();
    EXPECT_EQ("", connection.Receive(30000)) << "cut at " << offset;
  }
  EXPECT_TRUE(ListInstances(local).empty());

  const std::string id = StoreInstance(local, dicom);
  bed.GetApi().WaitForCounter("InstancesSuccess", 1);
  EXPECT_EQ(0u, bed.GetApi().GetStatus()["InstancesError"].asUInt64());
  EXPECT_EQ(std::set<std::string>{id}, ListInstances(remote));
  EXPECT_TRUE(GetInstanceFile(remote, id) == dicom);
  EXPECT_TRUE(GetInstanceFile(local, id) == dicom);
}
