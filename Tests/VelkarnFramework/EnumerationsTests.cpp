/*
 * Checks the error-code and MIME-type tables by comparing what EnumerationToString and
 * ConvertErrorCodeToHttpStatus return against expectations written out as literals in the test
 * itself. Error codes are checked three ways: each listed code against its exact message, values
 * outside the defined ranges against the fallback texts, and every integer from -2 to 3001 plus a
 * few large values against the HTTP status mapping. MIME types are checked for their text and for
 * throwing a VelkarnException on values outside the enumeration. Each test walks an array of
 * literal pairs, so a new code or type needs a new row here.
 */
#include "VelkarnFramework/Sources/Enumerations.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <set>

using namespace Velkarn;

namespace
{
// Holds one expected pair for kMessages, written by number so the table can be read against the
// numbering of the codes.
struct CodeMessage
{
  // Kept as int and cast to ErrorCode only at the call, so any number can be listed.
  int code;
  // Compared with EXPECT_STREQ, so the characters must match, not the pointer.
  const char* message;
};

// The fixed message of every defined code; these texts reach the host's log
// and REST clients, so a typo is a visible fault. Code 38 has its own test.
const CodeMessage kMessages[] = {
    {-1, "Internal error"},
    {0, "Success"},
    {1, "Error encountered within the plugin engine"},
    {2, "Not implemented yet"},
    {3, "Parameter out of range"},
    {4, "The server hosting Velkarn is running out of memory"},
    {5, "Bad type for a parameter"},
    {6, "Bad sequence of calls"},
    {7, "Accessing an inexistent item"},
    {8, "Bad request"},
    {9, "Error in the network protocol"},
    {10, "Error while calling a system command"},
    {11, "Error with the database engine"},
    {12, "Badly formatted URI"},
    {13, "Inexistent file"},
    {14, "Cannot write to file"},
    {15, "Bad file format"},
    {16, "Timeout"},
    {17, "Unknown resource"},
    {18, "Incompatible version of the database"},
    {19, "The file storage is full"},
    {20, "Corrupted file (e.g. inconsistent MD5 hash)"},
    {21, "Inexistent tag"},
    {22, "Cannot modify a read-only data structure"},
    {23, "Incompatible format of the images"},
    {24, "Incompatible size of the images"},
    {25, "Error while using a shared library (plugin)"},
    {26, "Plugin invoking an unknown service"},
    {27, "Unknown DICOM tag"},
    {28, "Cannot parse a JSON document"},
    {29, "Bad credentials were provided to an HTTP request"},
    {30, "Badly formatted font file"},
    {31, "The plugin implementing a custom database back-end does not fulfill the proper interface"},
    {32, "Error in the plugin implementing a custom storage area"},
    {33, "The request is empty"},
    {34, "Cannot send a response which is acceptable according to the Accept HTTP header"},
    {35, "Cannot handle a NULL pointer"},
    {36, "The database is currently not available (probably a transient situation)"},
    {37, "This job was canceled"},
    {39, "Cannot initialize SSL encryption, check out your certificates"},
    {1000, "SQLite: The database is not opened"},
    {1001, "SQLite: Connection is already open"},
    {1002, "SQLite: Unable to open the database"},
    {1003, "SQLite: This cached statement is already being referred to"},
    {1004, "SQLite: Cannot execute a command"},
    {1005, "SQLite: Rolling back a nonexistent transaction (have you called Begin()?)"},
    {1006, "SQLite: Committing a nonexistent transaction"},
    {1007, "SQLite: Unable to register a function"},
    {1008, "SQLite: Unable to flush the database"},
    {1009, "SQLite: Cannot run a cached statement"},
    {1010, "SQLite: Cannot step over a cached statement"},
    {1011, "SQLite: Bing a value while out of range (serious error)"},
    {1012, "SQLite: Cannot prepare a cached statement"},
    {1013, "SQLite: Beginning the same transaction twice"},
    {1014, "SQLite: Failure when committing the transaction"},
    {1015, "SQLite: Cannot start a transaction"},
    {2000, "The directory to be created is already occupied by a regular file"},
    {2001, "Unable to create a subdirectory or a file in the file storage"},
    {2002, "The specified path does not point to a directory"},
    {2003, "The TCP port of the HTTP server is privileged or already in use"},
    {2004, "The TCP port of the DICOM server is privileged or already in use"},
    {2005, "This HTTP status is not allowed in a REST API"},
    {2006, "The specified path does not point to a regular file"},
    {2007, "Unable to get the path to the executable"},
    {2008, "Cannot create a directory"},
    {2009, "An application entity title (AET) cannot be empty or be longer than 16 characters"},
    {2010, "No request handler factory for DICOM C-FIND SCP"},
    {2011, "No request handler factory for DICOM C-MOVE SCP"},
    {2012, "No request handler factory for DICOM C-STORE SCP"},
    {2013, "No application entity filter"},
    {2014, "DicomUserConnection: Unable to find the SOP class and instance"},
    {2015, "DicomUserConnection: No acceptable presentation context for modality"},
    {2016, "DicomUserConnection: The C-FIND command is not supported by the remote SCP"},
    {2017, "DicomUserConnection: The C-MOVE command is not supported by the remote SCP"},
    {2018, "Cannot store an instance"},
    {2019, "Only string values are supported when creating DICOM instances"},
    {2020, "Trying to override a value inherited from a parent module"},
    {2021, "Use \"Content\" to inject an image into a new DICOM instance"},
    {2022, "No payload is present for one instance in the series"},
    {2023, "The payload of the DICOM instance must be specified according to Data URI scheme"},
    {2024, "Trying to attach a new DICOM instance to an inexistent resource"},
    {2025, "Trying to attach a new DICOM instance to an instance (must be a series, study or patient)"},
    {2026, "Unable to get the encoding of the parent resource"},
    {2027, "Unknown modality"},
    {2028, "Bad ordering of filters in a job"},
    {2029, "Cannot convert the given JSON object to a Lua table"},
    {2030, "Cannot create the Lua context"},
    {2031, "Cannot execute a Lua command"},
    {2032, "Arguments cannot be pushed after the Lua function is executed"},
    {2033, "The Lua function does not give the expected number of outputs"},
    {2034, "The Lua function is not a predicate (only true/false outputs allowed)"},
    {2035, "The Lua function does not return a string"},
    {2036, "Another plugin has already registered a custom storage area"},
    {2037, "Another plugin has already registered a custom database back-end"},
    {2038, "Plugin trying to call the database during its initialization"},
    {2039, "Velkarn has been built without SSL support"},
    {2040, "Unable to order the slices of the series"},
    {2041, "No request handler factory for DICOM C-Find Modality SCP"},
    {2042, "Cannot override the value of a tag that already exists"},
    {2043, "No request handler factory for DICOM N-ACTION SCP (storage commitment)"},
    {2044, "No request handler factory for DICOM C-GET SCP"},
    {3000, "Unsupported media type"},
};
}  // namespace

// A failing row reports its number through the streamed "code" text, since many messages look
// alike.
TEST(ErrorCodeTable, EveryDefinedCodeHasItsMessage)
{
  for (const CodeMessage& entry : kMessages)
  {
    // The static_cast turns the bare number into the enumeration; for example, 2044 must come back
    // as the C-GET text.
    EXPECT_STREQ(entry.message, EnumerationToString(static_cast<ErrorCode>(entry.code)))
        << "code " << entry.code;
  }
}

// Does not pin the whole text. It only requires a message other than the fallback that contains
// the lowercase word geometry, so rewording passes as long as that word stays.
TEST(ErrorCodeTable, GeometryCodeHasAMessageOfItsOwn)
{
  // Converted to std::string so that EXPECT_NE compares text rather than pointers, and so that
  // find can be used.
  const std::string message = EnumerationToString(ErrorCode_BadGeometry);
  EXPECT_NE("Unknown error code", message);
  // find is case-sensitive, so a message spelling only "Geometry" would fail here.
  EXPECT_NE(std::string::npos, message.find("geometry"));
}

// Each case sits just past a defined range: 40 after 39, 1016 after 1015, 2045 after 2044, and -2
// below -1. 999999 and 1000000 straddle the point where the fallback changes from "Unknown error
// code" to the plug-in text, and 1234567 lies further into that upper range.
TEST(ErrorCodeTable, UndefinedValuesAreUnknownOrPluginErrors)
{
  const struct
  {
    int code;
    const char* message;
  } cases[] = {
      {40, "Unknown error code"},
      {999, "Unknown error code"},
      {1016, "Unknown error code"},
      {2045, "Unknown error code"},
      {-2, "Unknown error code"},
      {999999, "Unknown error code"},
      {1000000, "Error encountered within some plugin"},
      {1234567, "Error encountered within some plugin"},
  };

  for (const auto& entry : cases)
  {
    // Same check as in the table test, but on values that no row of kMessages lists.
    EXPECT_STREQ(entry.message, EnumerationToString(static_cast<ErrorCode>(entry.code)))
        << "code " << entry.code;
  }
}

// Every value from -2 to 3001, and a few plug-in codes, against the status
// table: 200 for success, the listed codes for 400/401/404/406/415/503/507, and
// 500 for everything else.
TEST(ErrorCodeTable, HttpStatusOfEveryCode)
{
  // Codes that must map to 400; these sets and the single codes below do not overlap, so the order
  // of the if-chain does not change any expectation.
  const std::set<int> badRequest = {3, 5, 8, 12, 15, 28, 2019, 2020, 2021, 2022, 2023, 2024, 2025};
  // Codes that must map to 404.
  const std::set<int> notFound = {7, 13, 17, 21};

  // Every integer in the range is tried, including the gaps such as 40 to 999 and 1016 to 1999, so
  // each code that matches no branch must give 500.
  std::vector<int> codes;
  for (int code = -2; code <= 3001; code++)
  {
    codes.push_back(code);
  }
  // Values past 3001. 999999 lies in the unknown range, while 1000000 and 2000000 lie in the
  // plug-in range. All three fall to the default of 500.
  codes.push_back(999999);
  codes.push_back(1000000);
  codes.push_back(2000000);

  for (int code : codes)
  {
    // Default for any code the chain below does not match. For example, code 19 misses 0, both
    // sets, 29, 34, 3000 and 36 before it reaches 507.
    int expected = 500;
    if (code == 0)
    {
      expected = 200;
    }
    else if (badRequest.count(code))
    {
      expected = 400;
    }
    else if (code == 29)
    {
      expected = 401;
    }
    else if (notFound.count(code))
    {
      expected = 404;
    }
    else if (code == 34)
    {
      expected = 406;
    }
    else if (code == 3000)
    {
      expected = 415;
    }
    else if (code == 36)
    {
      expected = 503;
    }
    else if (code == 19)
    {
      expected = 507;
    }

    // The streamed code identifies which of the roughly 3000 values disagreed.
    EXPECT_EQ(expected, ConvertErrorCodeToHttpStatus(static_cast<ErrorCode>(code))) << "code " << code;
  }
}

// Pins the exact text, parameters included, for each listed enumerator.
TEST(MimeTypeTable, TextOfEveryType)
{
  const struct
  {
    MimeType mime;
    const char* text;
  } cases[] = {
      {MimeType_Binary, "application/octet-stream"},
      {MimeType_Dicom, "application/dicom"},
      {MimeType_Jpeg, "image/jpeg"},
      {MimeType_Jpeg2000, "image/jp2"},
      {MimeType_Json, "application/json"},
      {MimeType_Pdf, "application/pdf"},
      {MimeType_Png, "image/png"},
      {MimeType_Xml, "application/xml"},
      {MimeType_PlainText, "text/plain"},
      {MimeType_Pam, "image/x-portable-arbitrarymap"},
      {MimeType_Html, "text/html"},
      {MimeType_Gzip, "application/gzip"},
      {MimeType_JavaScript, "application/javascript"},
      {MimeType_Css, "text/css"},
      {MimeType_WebAssembly, "application/wasm"},
      {MimeType_Gif, "image/gif"},
      {MimeType_Zip, "application/zip"},
      {MimeType_NaCl, "application/x-nacl"},
      {MimeType_PNaCl, "application/x-pnacl"},
      {MimeType_Svg, "image/svg+xml"},
      {MimeType_Woff, "application/x-font-woff"},
      {MimeType_Woff2, "font/woff2"},
      {MimeType_PrometheusText, "text/plain; version=0.0.4"},
      {MimeType_DicomWebJson, "application/dicom+json"},
      {MimeType_DicomWebXml, "application/dicom+xml"},
  };

  for (const auto& entry : cases)
  {
    EXPECT_STREQ(entry.text, EnumerationToString(entry.mime)) << "type " << entry.mime;
  }
}

// Values 25 and 31 are cast to MimeType. Each must throw VelkarnException carrying
// ErrorCode_ParameterOutOfRange instead of returning any text.
TEST(MimeTypeTable, ValueOutsideTheEnumerationIsRefused)
{
  for (int value : {25, 31})
  {
    try
    {
      EnumerationToString(static_cast<MimeType>(value));
      // Runs only if EnumerationToString returned normally. Any other exception type escapes the
      // try and fails the test as uncaught.
      ADD_FAILURE() << "no exception for " << value;
    }
    catch (const VelkarnException& e)
    {
      EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
    }
  }
}
