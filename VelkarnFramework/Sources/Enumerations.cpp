/*
 * Turns error codes and MIME types into their text, and maps error codes to the HTTP status a
 * response carries. Each function is a switch over its enumeration, and the strings are literals
 * that live for the whole program, so callers may keep the pointers without copying or freeing
 * them. Values with no case are handled differently by each function: an unlisted error code still
 * yields text, an unlisted MIME type raises ErrorCode_ParameterOutOfRange, and an unlisted error
 * code maps to status 500. A new enumerator therefore needs a case in each switch it should reach,
 * or it falls to these defaults.
 */
#include "VelkarnFramework/Sources/Enumerations.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

namespace Velkarn
{
// The human-readable text for an error code. Every case only returns, so their order does not
// matter and a new code may be listed anywhere in the switch.
const char* EnumerationToString(ErrorCode code)
{
  switch (code)
  {
    case ErrorCode_InternalError:
      return "Internal error";

    case ErrorCode_Success:
      return "Success";

    case ErrorCode_PluginEngine:
      return "Error encountered within the plugin engine";

    // GzipCompressor::Uncompress raises this code when the inflated size differs from the size
    // read from the prefix or the trailer, so this text is what that mismatch reports, beside its
    // own logged detail.
    case ErrorCode_NotImplemented:
      return "Not implemented yet";

    case ErrorCode_ParameterOutOfRange:
      return "Parameter out of range";

    // The compressors also raise this code for inputs or sizes that do not fit in 32 bits, and
    // ReadUncompressedSizePrefix raises it for an empty buffer, so this text can appear when no
    // allocation failed.
    case ErrorCode_NotEnoughMemory:
      return "The server hosting Velkarn is running out of memory";

    case ErrorCode_BadParameterType:
      return "Bad type for a parameter";

    case ErrorCode_BadSequenceOfCalls:
      return "Bad sequence of calls";

    case ErrorCode_InexistentItem:
      return "Accessing an inexistent item";

    case ErrorCode_BadRequest:
      return "Bad request";

    case ErrorCode_NetworkProtocol:
      return "Error in the network protocol";

    case ErrorCode_SystemCommand:
      return "Error while calling a system command";

    case ErrorCode_Database:
      return "Error with the database engine";

    case ErrorCode_UriSyntax:
      return "Badly formatted URI";

    case ErrorCode_InexistentFile:
      return "Inexistent file";

    case ErrorCode_CannotWriteFile:
      return "Cannot write to file";

    // GzipCompressor raises this on a gzip buffer of 3 bytes or fewer and on a truncated stream;
    // ConvertErrorCodeToHttpStatus turns it into 400, so such input is answered as a client error.
    case ErrorCode_BadFileFormat:
      return "Bad file format";

    case ErrorCode_Timeout:
      return "Timeout";

    case ErrorCode_UnknownResource:
      return "Unknown resource";

    case ErrorCode_IncompatibleDatabaseVersion:
      return "Incompatible version of the database";

    case ErrorCode_FullStorage:
      return "The file storage is full";

    // ReadUncompressedSizePrefix raises this for a buffer of 1 to 7 bytes, too short for the
    // 8-byte prefix; this code has no case in ConvertErrorCodeToHttpStatus, so it reaches clients
    // as 500.
    case ErrorCode_CorruptedFile:
      return "Corrupted file (e.g. inconsistent MD5 hash)";

    case ErrorCode_InexistentTag:
      return "Inexistent tag";

    case ErrorCode_ReadOnly:
      return "Cannot modify a read-only data structure";

    case ErrorCode_IncompatibleImageFormat:
      return "Incompatible format of the images";

    case ErrorCode_IncompatibleImageSize:
      return "Incompatible size of the images";

    case ErrorCode_SharedLibrary:
      return "Error while using a shared library (plugin)";

    case ErrorCode_UnknownPluginService:
      return "Plugin invoking an unknown service";

    case ErrorCode_UnknownDicomTag:
      return "Unknown DICOM tag";

    case ErrorCode_BadJson:
      return "Cannot parse a JSON document";

    case ErrorCode_Unauthorized:
      return "Bad credentials were provided to an HTTP request";

    case ErrorCode_BadFont:
      return "Badly formatted font file";

    case ErrorCode_DatabasePlugin:
      return "The plugin implementing a custom database back-end does not fulfill the proper interface";

    case ErrorCode_StorageAreaPlugin:
      return "Error in the plugin implementing a custom storage area";

    case ErrorCode_EmptyRequest:
      return "The request is empty";

    case ErrorCode_NotAcceptable:
      return "Cannot send a response which is acceptable according to the Accept HTTP header";

    case ErrorCode_NullPointer:
      return "Cannot handle a NULL pointer";

    case ErrorCode_DatabaseUnavailable:
      return "The database is currently not available (probably a transient situation)";

    case ErrorCode_CanceledJob:
      return "This job was canceled";

    case ErrorCode_BadGeometry:
      return "Bad geometry: the images cannot be laid out as requested";

    case ErrorCode_SslInitialization:
      return "Cannot initialize SSL encryption, check out your certificates";

    case ErrorCode_SQLiteNotOpened:
      return "SQLite: The database is not opened";

    case ErrorCode_SQLiteAlreadyOpened:
      return "SQLite: Connection is already open";

    case ErrorCode_SQLiteCannotOpen:
      return "SQLite: Unable to open the database";

    case ErrorCode_SQLiteStatementAlreadyUsed:
      return "SQLite: This cached statement is already being referred to";

    case ErrorCode_SQLiteExecute:
      return "SQLite: Cannot execute a command";

    case ErrorCode_SQLiteRollbackWithoutTransaction:
      return "SQLite: Rolling back a nonexistent transaction (have you called Begin()?)";

    case ErrorCode_SQLiteCommitWithoutTransaction:
      return "SQLite: Committing a nonexistent transaction";

    case ErrorCode_SQLiteRegisterFunction:
      return "SQLite: Unable to register a function";

    case ErrorCode_SQLiteFlush:
      return "SQLite: Unable to flush the database";

    case ErrorCode_SQLiteCannotRun:
      return "SQLite: Cannot run a cached statement";

    case ErrorCode_SQLiteCannotStep:
      return "SQLite: Cannot step over a cached statement";

    case ErrorCode_SQLiteBindOutOfRange:
      return "SQLite: Bing a value while out of range (serious error)";

    case ErrorCode_SQLitePrepareStatement:
      return "SQLite: Cannot prepare a cached statement";

    case ErrorCode_SQLiteTransactionAlreadyStarted:
      return "SQLite: Beginning the same transaction twice";

    case ErrorCode_SQLiteTransactionCommit:
      return "SQLite: Failure when committing the transaction";

    case ErrorCode_SQLiteTransactionBegin:
      return "SQLite: Cannot start a transaction";

    case ErrorCode_DirectoryOverFile:
      return "The directory to be created is already occupied by a regular file";

    case ErrorCode_FileStorageCannotWrite:
      return "Unable to create a subdirectory or a file in the file storage";

    case ErrorCode_DirectoryExpected:
      return "The specified path does not point to a directory";

    case ErrorCode_HttpPortInUse:
      return "The TCP port of the HTTP server is privileged or already in use";

    case ErrorCode_DicomPortInUse:
      return "The TCP port of the DICOM server is privileged or already in use";

    case ErrorCode_BadHttpStatusInRest:
      return "This HTTP status is not allowed in a REST API";

    case ErrorCode_RegularFileExpected:
      return "The specified path does not point to a regular file";

    case ErrorCode_PathToExecutable:
      return "Unable to get the path to the executable";

    case ErrorCode_MakeDirectory:
      return "Cannot create a directory";

    case ErrorCode_BadApplicationEntityTitle:
      return "An application entity title (AET) cannot be empty or be longer than 16 characters";

    case ErrorCode_NoCFindHandler:
      return "No request handler factory for DICOM C-FIND SCP";

    case ErrorCode_NoCMoveHandler:
      return "No request handler factory for DICOM C-MOVE SCP";

    case ErrorCode_NoCStoreHandler:
      return "No request handler factory for DICOM C-STORE SCP";

    case ErrorCode_NoApplicationEntityFilter:
      return "No application entity filter";

    case ErrorCode_NoSopClassOrInstance:
      return "DicomUserConnection: Unable to find the SOP class and instance";

    case ErrorCode_NoPresentationContext:
      return "DicomUserConnection: No acceptable presentation context for modality";

    case ErrorCode_DicomFindUnavailable:
      return "DicomUserConnection: The C-FIND command is not supported by the remote SCP";

    case ErrorCode_DicomMoveUnavailable:
      return "DicomUserConnection: The C-MOVE command is not supported by the remote SCP";

    case ErrorCode_CannotStoreInstance:
      return "Cannot store an instance";

    case ErrorCode_CreateDicomNotString:
      return "Only string values are supported when creating DICOM instances";

    case ErrorCode_CreateDicomOverrideTag:
      return "Trying to override a value inherited from a parent module";

    case ErrorCode_CreateDicomUseContent:
      return "Use \"Content\" to inject an image into a new DICOM instance";

    case ErrorCode_CreateDicomNoPayload:
      return "No payload is present for one instance in the series";

    case ErrorCode_CreateDicomUseDataUriScheme:
      return "The payload of the DICOM instance must be specified according to Data URI scheme";

    case ErrorCode_CreateDicomBadParent:
      return "Trying to attach a new DICOM instance to an inexistent resource";

    case ErrorCode_CreateDicomParentIsInstance:
      return "Trying to attach a new DICOM instance to an instance (must be a series, study or patient)";

    case ErrorCode_CreateDicomParentEncoding:
      return "Unable to get the encoding of the parent resource";

    case ErrorCode_UnknownModality:
      return "Unknown modality";

    case ErrorCode_BadJobOrdering:
      return "Bad ordering of filters in a job";

    case ErrorCode_JsonToLuaTable:
      return "Cannot convert the given JSON object to a Lua table";

    case ErrorCode_CannotCreateLua:
      return "Cannot create the Lua context";

    case ErrorCode_CannotExecuteLua:
      return "Cannot execute a Lua command";

    case ErrorCode_LuaAlreadyExecuted:
      return "Arguments cannot be pushed after the Lua function is executed";

    case ErrorCode_LuaBadOutput:
      return "The Lua function does not give the expected number of outputs";

    case ErrorCode_NotLuaPredicate:
      return "The Lua function is not a predicate (only true/false outputs allowed)";

    case ErrorCode_LuaReturnsNoString:
      return "The Lua function does not return a string";

    case ErrorCode_StorageAreaAlreadyRegistered:
      return "Another plugin has already registered a custom storage area";

    case ErrorCode_DatabaseBackendAlreadyRegistered:
      return "Another plugin has already registered a custom database back-end";

    case ErrorCode_DatabaseNotInitialized:
      return "Plugin trying to call the database during its initialization";

    case ErrorCode_SslDisabled:
      return "Velkarn has been built without SSL support";

    case ErrorCode_CannotOrderSlices:
      return "Unable to order the slices of the series";

    case ErrorCode_NoWorklistHandler:
      return "No request handler factory for DICOM C-Find Modality SCP";

    case ErrorCode_AlreadyExistingTag:
      return "Cannot override the value of a tag that already exists";

    case ErrorCode_NoStorageCommitmentHandler:
      return "No request handler factory for DICOM N-ACTION SCP (storage commitment)";

    case ErrorCode_NoCGetHandler:
      return "No request handler factory for DICOM C-GET SCP";

    case ErrorCode_UnsupportedMediaType:
      return "Unsupported media type";

    // Codes with no case here land in the default, where values from ErrorCode_START_PLUGINS
    // upward share one generic plugin message and any other value is reported as unknown; neither
    // path throws, so turning an unexpected code into text never fails.
    default:
      // Example: a code equal to ErrorCode_START_PLUGINS, or any larger value, returns the plugin
      // message, while a smaller value without a case returns "Unknown error code".
      if (static_cast<int64_t>(code) >= ErrorCode_START_PLUGINS)
      {
        return "Error encountered within some plugin";
      }
      return "Unknown error code";
  }
}

// The media type string for a MIME type, in the type/subtype form of HTTP media types. Unlike the
// error-code variant, an unlisted value throws ErrorCode_ParameterOutOfRange instead of returning
// a fallback, so a new enumerator without a case fails at the first call that formats it.
const char* EnumerationToString(MimeType mime)
{
  switch (mime)
  {
    case MimeType_Binary:
      return "application/octet-stream";

    case MimeType_Dicom:
      return "application/dicom";

    case MimeType_Jpeg:
      return "image/jpeg";

    case MimeType_Jpeg2000:
      return "image/jp2";

    case MimeType_Json:
      return "application/json";

    case MimeType_Pdf:
      return "application/pdf";

    case MimeType_Png:
      return "image/png";

    case MimeType_Xml:
      return "application/xml";

    case MimeType_PlainText:
      return "text/plain";

    case MimeType_Pam:
      return "image/x-portable-arbitrarymap";

    case MimeType_Html:
      return "text/html";

    case MimeType_Gzip:
      return "application/gzip";

    case MimeType_JavaScript:
      return "application/javascript";

    case MimeType_Css:
      return "text/css";

    case MimeType_WebAssembly:
      return "application/wasm";

    case MimeType_Gif:
      return "image/gif";

    case MimeType_Zip:
      return "application/zip";

    case MimeType_NaCl:
      return "application/x-nacl";

    case MimeType_PNaCl:
      return "application/x-pnacl";

    case MimeType_Svg:
      return "image/svg+xml";

    case MimeType_Woff:
      return "application/x-font-woff";

    case MimeType_Woff2:
      return "font/woff2";

    // The only value here that carries a parameter after the media type, so code that compares or
    // splits these strings must not assume a bare type/subtype.
    case MimeType_PrometheusText:
      return "text/plain; version=0.0.4";

    case MimeType_DicomWebJson:
      return "application/dicom+json";

    case MimeType_DicomWebXml:
      return "application/dicom+xml";

    // Reached only by values outside the listed enumerators, such as an integer cast to MimeType.
    default:
      throw VelkarnException(ErrorCode_ParameterOutOfRange);
  }
}

// Chooses the HTTP status for a request from its error code. The CreateDicom range is tested first
// and returns before the switch, so the codes inside it need no case below; the test relies on the
// numeric order of those enumerators.
HttpStatus ConvertErrorCodeToHttpStatus(ErrorCode code)
{
  // A request to create a DICOM file that cannot be followed.
  if (code >= ErrorCode_CreateDicomNotString && code <= ErrorCode_CreateDicomParentIsInstance)
  {
    return HttpStatus_400_BadRequest;
  }

  switch (code)
  {
    case ErrorCode_Success:
      return HttpStatus_200_Ok;

    // Codes meaning the request itself was wrong, including malformed files and JSON sent by the
    // client, answer 400; for example, a truncated gzip body raising ErrorCode_BadFileFormat gives
    // 400, while ErrorCode_CorruptedFile, which has no case, gives 500.
    case ErrorCode_ParameterOutOfRange:
    case ErrorCode_BadParameterType:
    case ErrorCode_BadRequest:
    case ErrorCode_UriSyntax:
    case ErrorCode_BadFileFormat:
    case ErrorCode_BadJson:
      return HttpStatus_400_BadRequest;

    case ErrorCode_Unauthorized:
      return HttpStatus_401_Unauthorized;

    case ErrorCode_InexistentItem:
    case ErrorCode_InexistentFile:
    case ErrorCode_UnknownResource:
    case ErrorCode_InexistentTag:
      return HttpStatus_404_NotFound;

    case ErrorCode_NotAcceptable:
      return HttpStatus_406_NotAcceptable;

    case ErrorCode_UnsupportedMediaType:
      return HttpStatus_415_UnsupportedMediaType;

    // The text of this code calls it probably transient, and 503 tells the client the same, so it
    // may retry later; other server-side codes fall to 500.
    case ErrorCode_DatabaseUnavailable:
      return HttpStatus_503_ServiceUnavailable;

    case ErrorCode_FullStorage:
      return HttpStatus_507_InsufficientStorage;

    // Every code not matched above, such as ErrorCode_InternalError, ErrorCode_NotEnoughMemory or
    // ErrorCode_Timeout, answers 500; a new code describing a client mistake needs a case here, or
    // it is reported as a server fault.
    default:
      return HttpStatus_500_InternalServerError;
  }
}
}  // namespace Velkarn
