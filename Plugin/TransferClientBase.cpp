/*
 * Implements what transfer clients share whatever their protocol: a root URL stripped of trailing
 * slashes, a guard that lets Execute run once, and the GET connection test built on
 * ExecuteConnectionTest.
 */
#include "Plugin/TransferClientBase.h"

#include "Plugin/ConnectionCheck.h"
#include "Plugin/HttpHelpers.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

TransferClientBase::TransferClientBase(const std::string& url,
                                       const std::map<std::string, std::string>& headers)
    : url_(RemoveTrailingSlashes(url)), headers_(headers)
{
}

void TransferClientBase::CheckNotExecuted() const
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }
}

void TransferClientBase::StartExecution()
{
  CheckNotExecuted();
  // Set only after the check passes, so a second Execute, or an AddDicom after Execute, raises
  // ErrorCode_BadSequenceOfCalls.
  executed_ = true;
}

bool TransferClientBase::TestConnectionAt(const std::string& path,
                                          const std::map<std::string, std::string>& protocolHeaders,
                                          const std::function<bool(const Json::Value&)>& isExpected,
                                          bool noContentIsSuccess)
{
  VelkarnPlugins::HttpClient client;
  client.SetUrl(url_ + path);
  AddHttpHeaders(client, protocolHeaders);
  AddHttpHeaders(client, headers_);

  // The reason of a failure lands in testFailure_; authentication_ may be null, and isCancelled_
  // lets a cancellation end the test.
  return ExecuteConnectionTest(client, isExpected, testFailure_, noContentIsSuccess, authentication_.get(),
                               isCancelled_);
}
