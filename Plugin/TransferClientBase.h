#pragma once

#include "Plugin/ITransferClient.h"

#include <json/value.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

class RequestAuthentication;

// What every transfer client holds whatever its protocol: the destination's
// root URL and configured headers, the outcome of its connection test, its
// report, and the rule that nothing is added or executed once Execute has
// been called.
class TransferClientBase : public ITransferClient
{
public:
  const ConnectionTestFailure& GetConnectionTestFailure() const override { return testFailure_; }

  // A client whose own threads fill the report reads it here only once they
  // have all ended (Execute has returned).
  const TransferReport& GetReport() const override { return report_; }

  void SetCancellation(const std::function<bool()>& isCancelled) override { isCancelled_ = isCancelled; }

  // What every request of this client adds to the configured headers (an
  // access token, a client certificate); null: nothing. Call before the
  // first request.
  void SetAuthentication(const std::shared_ptr<RequestAuthentication>& authentication)
  {
    authentication_ = authentication;
  }

protected:
  // "url" is the root of the destination (trailing slashes are dropped);
  // "headers" are merged into every request, after the protocol's own
  // headers.
  TransferClientBase(const std::string& url, const std::map<std::string, std::string>& headers);

  // Constant for the client's life: readable from any thread of the client.
  const std::string& GetUrl() const { return url_; }
  const std::map<std::string, std::string>& GetHeaders() const { return headers_; }

  // The report to fill. Not locked here: a client that fills it from several
  // threads guards every call with a lock of its own.
  TransferReport& GetMutableReport() { return report_; }

  // Null when the destination needs nothing beyond the configured headers.
  RequestAuthentication* GetAuthentication() const { return authentication_.get(); }

  // For every request of the transfer (constant once AddDicom was called).
  const std::function<bool()>& GetCancellation() const { return isCancelled_; }

  // Raises ErrorCode_BadSequenceOfCalls once Execute has been called. Called
  // first by AddDicom.
  void CheckNotExecuted() const;

  // The same check, then marks the client as executed. Called first by
  // Execute.
  void StartExecution();

  // The connection test: one GET to "<url><path>" with "protocolHeaders"
  // then the configured headers, true when its answer is JSON that
  // "isExpected" accepts; otherwise false, the reason then in
  // GetConnectionTestFailure(). With "noContentIsSuccess", a 204 answer is
  // a success too. Never raises because of the remote side.
  bool TestConnectionAt(const std::string& path, const std::map<std::string, std::string>& protocolHeaders,
                        const std::function<bool(const Json::Value&)>& isExpected,
                        bool noContentIsSuccess = false);

private:
  const std::string url_;
  const std::map<std::string, std::string> headers_;
  bool executed_ = false;              // on the caller's thread only
  ConnectionTestFailure testFailure_;  // of TestConnection(), on the caller's thread
  TransferReport report_;
  std::function<bool()> isCancelled_;
  std::shared_ptr<RequestAuthentication> authentication_;
};
