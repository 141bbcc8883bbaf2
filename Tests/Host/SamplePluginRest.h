#pragma once

#include "Tests/Harness/HttpTestClient.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

// A call of the host's internal REST API made by the sample plug-in (its
// route "/sample/rest"), as any plug-in makes one through the host services:
// answers {"Code", "Body"}. "throughPlugins" also reaches plug-in routes and
// the DICOMweb module.
inline Json::Value CallSamplePluginRest(const TestHarness::HttpTestClient& client, const std::string& method,
                                        const std::string& uri, bool throughPlugins,
                                        const std::string& body = "")
{
  Json::Value call(Json::objectValue);
  call["Method"] = method;
  call["Uri"] = uri;
  call["Body"] = body;
  call["ThroughPlugins"] = throughPlugins;
  const TestHarness::HttpTestAnswer answer =
      client.Post("/sample/rest", Json::writeString(Json::StreamWriterBuilder(), call));
  EXPECT_EQ(200, answer.status) << answer.body;
  return answer.ToJson();
}
