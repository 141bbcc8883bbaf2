#pragma once

#include <cstdint>

namespace Velkarn
{
// Error codes shared with the host: a host service's result and a REST
// handler's result use the same numbers. Values above 999999 belong to codes
// that plug-ins define for themselves. Signed 32-bit, so that any such code
// fits.
enum ErrorCode : int32_t
{
  ErrorCode_InternalError = -1,
  ErrorCode_Success = 0,
  ErrorCode_PluginEngine = 1,
  ErrorCode_NotImplemented = 2,
  ErrorCode_ParameterOutOfRange = 3,
  ErrorCode_NotEnoughMemory = 4,
  ErrorCode_BadParameterType = 5,
  ErrorCode_BadSequenceOfCalls = 6,
  ErrorCode_InexistentItem = 7,
  ErrorCode_BadRequest = 8,
  ErrorCode_NetworkProtocol = 9,
  ErrorCode_SystemCommand = 10,
  ErrorCode_Database = 11,
  ErrorCode_UriSyntax = 12,
  ErrorCode_InexistentFile = 13,
  ErrorCode_CannotWriteFile = 14,
  ErrorCode_BadFileFormat = 15,
  ErrorCode_Timeout = 16,
  ErrorCode_UnknownResource = 17,
  ErrorCode_IncompatibleDatabaseVersion = 18,
  ErrorCode_FullStorage = 19,
  ErrorCode_CorruptedFile = 20,
  ErrorCode_InexistentTag = 21,
  ErrorCode_ReadOnly = 22,
  ErrorCode_IncompatibleImageFormat = 23,
  ErrorCode_IncompatibleImageSize = 24,
  ErrorCode_SharedLibrary = 25,
  ErrorCode_UnknownPluginService = 26,
  ErrorCode_UnknownDicomTag = 27,
  ErrorCode_BadJson = 28,
  ErrorCode_Unauthorized = 29,
  ErrorCode_BadFont = 30,
  ErrorCode_DatabasePlugin = 31,
  ErrorCode_StorageAreaPlugin = 32,
  ErrorCode_EmptyRequest = 33,
  ErrorCode_NotAcceptable = 34,
  ErrorCode_NullPointer = 35,
  ErrorCode_DatabaseUnavailable = 36,
  ErrorCode_CanceledJob = 37,
  ErrorCode_BadGeometry = 38,
  ErrorCode_SslInitialization = 39,
  ErrorCode_SQLiteNotOpened = 1000,
  ErrorCode_SQLiteAlreadyOpened = 1001,
  ErrorCode_SQLiteCannotOpen = 1002,
  ErrorCode_SQLiteStatementAlreadyUsed = 1003,
  ErrorCode_SQLiteExecute = 1004,
  ErrorCode_SQLiteRollbackWithoutTransaction = 1005,
  ErrorCode_SQLiteCommitWithoutTransaction = 1006,
  ErrorCode_SQLiteRegisterFunction = 1007,
  ErrorCode_SQLiteFlush = 1008,
  ErrorCode_SQLiteCannotRun = 1009,
  ErrorCode_SQLiteCannotStep = 1010,
  ErrorCode_SQLiteBindOutOfRange = 1011,
  ErrorCode_SQLitePrepareStatement = 1012,
  ErrorCode_SQLiteTransactionAlreadyStarted = 1013,
  ErrorCode_SQLiteTransactionCommit = 1014,
  ErrorCode_SQLiteTransactionBegin = 1015,
  ErrorCode_DirectoryOverFile = 2000,
  ErrorCode_FileStorageCannotWrite = 2001,
  ErrorCode_DirectoryExpected = 2002,
  ErrorCode_HttpPortInUse = 2003,
  ErrorCode_DicomPortInUse = 2004,
  ErrorCode_BadHttpStatusInRest = 2005,
  ErrorCode_RegularFileExpected = 2006,
  ErrorCode_PathToExecutable = 2007,
  ErrorCode_MakeDirectory = 2008,
  ErrorCode_BadApplicationEntityTitle = 2009,
  ErrorCode_NoCFindHandler = 2010,
  ErrorCode_NoCMoveHandler = 2011,
  ErrorCode_NoCStoreHandler = 2012,
  ErrorCode_NoApplicationEntityFilter = 2013,
  ErrorCode_NoSopClassOrInstance = 2014,
  ErrorCode_NoPresentationContext = 2015,
  ErrorCode_DicomFindUnavailable = 2016,
  ErrorCode_DicomMoveUnavailable = 2017,
  ErrorCode_CannotStoreInstance = 2018,
  ErrorCode_CreateDicomNotString = 2019,
  ErrorCode_CreateDicomOverrideTag = 2020,
  ErrorCode_CreateDicomUseContent = 2021,
  ErrorCode_CreateDicomNoPayload = 2022,
  ErrorCode_CreateDicomUseDataUriScheme = 2023,
  ErrorCode_CreateDicomBadParent = 2024,
  ErrorCode_CreateDicomParentIsInstance = 2025,
  ErrorCode_CreateDicomParentEncoding = 2026,
  ErrorCode_UnknownModality = 2027,
  ErrorCode_BadJobOrdering = 2028,
  ErrorCode_JsonToLuaTable = 2029,
  ErrorCode_CannotCreateLua = 2030,
  ErrorCode_CannotExecuteLua = 2031,
  ErrorCode_LuaAlreadyExecuted = 2032,
  ErrorCode_LuaBadOutput = 2033,
  ErrorCode_NotLuaPredicate = 2034,
  ErrorCode_LuaReturnsNoString = 2035,
  ErrorCode_StorageAreaAlreadyRegistered = 2036,
  ErrorCode_DatabaseBackendAlreadyRegistered = 2037,
  ErrorCode_DatabaseNotInitialized = 2038,
  ErrorCode_SslDisabled = 2039,
  ErrorCode_CannotOrderSlices = 2040,
  ErrorCode_NoWorklistHandler = 2041,
  ErrorCode_AlreadyExistingTag = 2042,
  ErrorCode_NoStorageCommitmentHandler = 2043,
  ErrorCode_NoCGetHandler = 2044,
  ErrorCode_UnsupportedMediaType = 3000,
  ErrorCode_START_PLUGINS = 1000000
};

// Media types of the files that the plug-in serves or handles. Detection
// from a file name (SystemToolbox::AutodetectMimeType) never gives Gzip,
// Jpeg2000, Zip, PrometheusText, DicomWebJson or DicomWebXml.
enum MimeType
{
  MimeType_Binary,          // "application/octet-stream"
  MimeType_Dicom,           // "application/dicom"
  MimeType_Jpeg,            // "image/jpeg"
  MimeType_Jpeg2000,        // "image/jp2"
  MimeType_Json,            // "application/json"
  MimeType_Pdf,             // "application/pdf"
  MimeType_Png,             // "image/png"
  MimeType_Xml,             // "application/xml"
  MimeType_PlainText,       // "text/plain"
  MimeType_Pam,             // "image/x-portable-arbitrarymap"
  MimeType_Html,            // "text/html"
  MimeType_Gzip,            // "application/gzip"
  MimeType_JavaScript,      // "application/javascript"
  MimeType_Css,             // "text/css"
  MimeType_WebAssembly,     // "application/wasm"
  MimeType_Gif,             // "image/gif"
  MimeType_Zip,             // "application/zip"
  MimeType_NaCl,            // "application/x-nacl"
  MimeType_PNaCl,           // "application/x-pnacl"
  MimeType_Svg,             // "image/svg+xml"
  MimeType_Woff,            // "application/x-font-woff"
  MimeType_Woff2,           // "font/woff2"
  MimeType_PrometheusText,  // "text/plain; version=0.0.4"
  MimeType_DicomWebJson,    // "application/dicom+json"
  MimeType_DicomWebXml      // "application/dicom+xml"
};

enum HttpStatus
{
  HttpStatus_200_Ok = 200,
  HttpStatus_400_BadRequest = 400,
  HttpStatus_401_Unauthorized = 401,
  HttpStatus_404_NotFound = 404,
  HttpStatus_405_MethodNotAllowed = 405,
  HttpStatus_406_NotAcceptable = 406,
  HttpStatus_415_UnsupportedMediaType = 415,
  HttpStatus_500_InternalServerError = 500,
  HttpStatus_503_ServiceUnavailable = 503,
  HttpStatus_507_InsufficientStorage = 507
};

// The message of a code (a static text); "Error encountered within some
// plugin" above 999999, "Unknown error code" for any other unknown value.
const char* EnumerationToString(ErrorCode code);

// The MIME text of a type (a static text). A value outside the enumeration
// raises VelkarnException(ErrorCode_ParameterOutOfRange).
const char* EnumerationToString(MimeType mime);

// The HTTP status that answers a request failing with this code.
HttpStatus ConvertErrorCodeToHttpStatus(ErrorCode code);
}  // namespace Velkarn
