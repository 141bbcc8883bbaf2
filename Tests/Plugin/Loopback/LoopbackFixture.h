#pragma once

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/FakeHost/FakeHostOutgoingHttp.h"
#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The plug-in's classes against real servers on loopback: the fake host hands
// every outgoing call of the plug-in to the stand-in host's libcurl client.
class PluginLoopbackTest : public ::testing::Test
{
protected:
  struct Instance
  {
    std::string sopInstanceUid;
    std::string file;
  };

  void SetUp() override
  {
    host_ = &InstallFakeHost();
    UseOutgoingHttp(VelkarnHost::OutgoingHttpSettings());
  }

  FakeHost& Host() { return *host_; }

  void UseOutgoingHttp(const VelkarnHost::OutgoingHttpSettings& settings)
  {
    host_->SetRemoteHttpHandler(MakeOutgoingHttpHandler(settings));
  }

  // Valid DICOM files of one study, with pixel data of these sizes.
  static std::vector<Instance> MakeInstances(const std::vector<size_t>& pixelDataSizes)
  {
    const std::string study = TestHarness::MakeUid();
    std::vector<Instance> instances;
    for (size_t i = 0; i < pixelDataSizes.size(); i++)
    {
      TestHarness::DicomInstanceSpec spec;
      spec.sopInstanceUid = TestHarness::MakeUid();
      spec.studyInstanceUid = study;
      spec.instanceNumber = static_cast<int>(i + 1);
      spec.pixelDataSize = pixelDataSizes[i];
      spec.seed = static_cast<unsigned>(i);
      instances.push_back({spec.sopInstanceUid, TestHarness::MakeDicomInstance(spec)});
    }
    return instances;
  }

  // Every instance that a velkarn-host stores: SOP Instance UID -> file,
  // as its REST API gives them back.
  static std::map<std::string, std::string> StoredInstances(const TestHarness::HttpTestClient& remote)
  {
    std::map<std::string, std::string> stored;
    const TestHarness::HttpTestAnswer list = remote.Get("/instances");
    EXPECT_EQ(200, list.status) << list.body;
    for (const Json::Value& id : list.ToJson())
    {
      const Json::Value description = remote.Get("/instances/" + id.asString()).ToJson();
      const TestHarness::HttpTestAnswer file = remote.Get("/instances/" + id.asString() + "/file");
      EXPECT_EQ(200, file.status);
      stored[description["MainDicomTags"]["SOPInstanceUID"].asString()] = file.body;
    }
    return stored;
  }

  static std::map<std::string, std::string> ByUid(const std::vector<Instance>& instances)
  {
    std::map<std::string, std::string> result;
    for (const Instance& instance : instances)
    {
      result[instance.sopInstanceUid] = instance.file;
    }
    return result;
  }

  // The lines that the plug-in's code logged at that severity.
  std::vector<std::string> Lines(VelkarnPluginLogSeverity severity) const
  {
    std::vector<std::string> lines;
    for (const FakeHost::LogLine& line : host_->GetLogs())
    {
      if (line.severity == severity)
      {
        lines.push_back(line.message);
      }
    }
    return lines;
  }

private:
  FakeHost* host_ = nullptr;
};
