/*
 * Maps each transport failure kind that the host reports to a fixed, lower-case clause, with one
 * switch and no state; callers put their own sentence around it.
 */
#include "Plugin/TransportFailureText.h"

std::string DescribeTransportFailure(VelkarnPluginHttpFailure failure)
{
  switch (failure)
  {
    case VelkarnPluginHttpFailure_NameNotResolved:
      return "the destination's name does not resolve";
    case VelkarnPluginHttpFailure_ConnectionRefused:
      return "the connection was refused";
    case VelkarnPluginHttpFailure_TimedOut:
      return "the connection timed out";
    case VelkarnPluginHttpFailure_CertificateUntrusted:
      return "the destination's certificate is not trusted";
    case VelkarnPluginHttpFailure_CertificateNameMismatch:
      return "the destination's certificate does not match its name";
    case VelkarnPluginHttpFailure_SecureConnectionFailed:
      return "the secure connection could not be established";
    case VelkarnPluginHttpFailure_ConnectionLost:
      return "the connection closed before an answer came";
    case VelkarnPluginHttpFailure_ProxyFailed:
      return "the HTTP proxy could not be used";
    case VelkarnPluginHttpFailure_AnswerTooLarge:
      return "the destination's answer was larger than the host accepts";
    case VelkarnPluginHttpFailure_Cancelled:
      return "the request was cancelled";
    // Any other kind, including None, Other or one this build does not name, yields an empty
    // string, which DescribeHttpFailure reads as no reason and leaves the bare "no answer" text.
    default:
      return std::string();
  }
}
