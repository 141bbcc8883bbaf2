/*
 * Velkarn plug-in interface.
 *
 * The whole contract between the Velkarn host and its plug-ins. Plain C
 * (C99 and C++), fixed-width integers, opaque handles, one parameter record
 * per service.
 *
 * Stability: service identifiers, enumerators and record fields are
 * append-only. New ones go at the end; nothing is ever renumbered or
 * reordered.
 *
 * Memory: whatever the host hands to a plug-in as an owned pointer (answer
 * buffers, texts) is allocated by the host and released by the plug-in
 * through the context's Free function. Nothing else crosses the boundary as
 * an owned pointer.
 *
 * Exceptions: none may cross the boundary, in either direction.
 */

#ifndef VELKARN_PLUGIN_SDK_H
#define VELKARN_PLUGIN_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define VELKARN_PLUGIN_API __declspec(dllexport)
#else
#  define VELKARN_PLUGIN_API __attribute__((visibility("default")))
#endif

/* Error codes: a service's result, and a route handler's result. */
typedef enum
{
  VelkarnPluginErrorCode_InternalError = -1,
  VelkarnPluginErrorCode_Success = 0,
  VelkarnPluginErrorCode_PluginEngine = 1,
  VelkarnPluginErrorCode_NotImplemented = 2,
  VelkarnPluginErrorCode_ParameterOutOfRange = 3,
  VelkarnPluginErrorCode_NotEnoughMemory = 4,
  VelkarnPluginErrorCode_BadParameterType = 5,
  VelkarnPluginErrorCode_BadSequenceOfCalls = 6,
  VelkarnPluginErrorCode_InexistentItem = 7,
  VelkarnPluginErrorCode_BadRequest = 8,
  VelkarnPluginErrorCode_NetworkProtocol = 9,
  VelkarnPluginErrorCode_SystemCommand = 10,
  VelkarnPluginErrorCode_Database = 11,
  VelkarnPluginErrorCode_UriSyntax = 12,
  VelkarnPluginErrorCode_InexistentFile = 13,
  VelkarnPluginErrorCode_CannotWriteFile = 14,
  VelkarnPluginErrorCode_BadFileFormat = 15,
  VelkarnPluginErrorCode_Timeout = 16,
  VelkarnPluginErrorCode_UnknownResource = 17,
  VelkarnPluginErrorCode_IncompatibleDatabaseVersion = 18,
  VelkarnPluginErrorCode_FullStorage = 19,
  VelkarnPluginErrorCode_CorruptedFile = 20,
  VelkarnPluginErrorCode_InexistentTag = 21,
  VelkarnPluginErrorCode_ReadOnly = 22,
  VelkarnPluginErrorCode_IncompatibleImageFormat = 23,
  VelkarnPluginErrorCode_IncompatibleImageSize = 24,
  VelkarnPluginErrorCode_SharedLibrary = 25,
  VelkarnPluginErrorCode_UnknownPluginService = 26,
  VelkarnPluginErrorCode_UnknownDicomTag = 27,
  VelkarnPluginErrorCode_BadJson = 28,
  VelkarnPluginErrorCode_Unauthorized = 29,
  VelkarnPluginErrorCode_BadFont = 30,
  VelkarnPluginErrorCode_DatabasePlugin = 31,
  VelkarnPluginErrorCode_StorageAreaPlugin = 32,
  VelkarnPluginErrorCode_EmptyRequest = 33,
  VelkarnPluginErrorCode_NotAcceptable = 34,
  VelkarnPluginErrorCode_NullPointer = 35,
  VelkarnPluginErrorCode_DatabaseUnavailable = 36,
  VelkarnPluginErrorCode_CanceledJob = 37,
  VelkarnPluginErrorCode_BadGeometry = 38,
  VelkarnPluginErrorCode_SslInitialization = 39,
  VelkarnPluginErrorCode_SQLiteNotOpened = 1000,
  VelkarnPluginErrorCode_SQLiteAlreadyOpened = 1001,
  VelkarnPluginErrorCode_SQLiteCannotOpen = 1002,
  VelkarnPluginErrorCode_SQLiteStatementAlreadyUsed = 1003,
  VelkarnPluginErrorCode_SQLiteExecute = 1004,
  VelkarnPluginErrorCode_SQLiteRollbackWithoutTransaction = 1005,
  VelkarnPluginErrorCode_SQLiteCommitWithoutTransaction = 1006,
  VelkarnPluginErrorCode_SQLiteRegisterFunction = 1007,
  VelkarnPluginErrorCode_SQLiteFlush = 1008,
  VelkarnPluginErrorCode_SQLiteCannotRun = 1009,
  VelkarnPluginErrorCode_SQLiteCannotStep = 1010,
  VelkarnPluginErrorCode_SQLiteBindOutOfRange = 1011,
  VelkarnPluginErrorCode_SQLitePrepareStatement = 1012,
  VelkarnPluginErrorCode_SQLiteTransactionAlreadyStarted = 1013,
  VelkarnPluginErrorCode_SQLiteTransactionCommit = 1014,
  VelkarnPluginErrorCode_SQLiteTransactionBegin = 1015,
  VelkarnPluginErrorCode_DirectoryOverFile = 2000,
  VelkarnPluginErrorCode_FileStorageCannotWrite = 2001,
  VelkarnPluginErrorCode_DirectoryExpected = 2002,
  VelkarnPluginErrorCode_HttpPortInUse = 2003,
  VelkarnPluginErrorCode_DicomPortInUse = 2004,
  VelkarnPluginErrorCode_BadHttpStatusInRest = 2005,
  VelkarnPluginErrorCode_RegularFileExpected = 2006,
  VelkarnPluginErrorCode_PathToExecutable = 2007,
  VelkarnPluginErrorCode_MakeDirectory = 2008,
  VelkarnPluginErrorCode_BadApplicationEntityTitle = 2009,
  VelkarnPluginErrorCode_NoCFindHandler = 2010,
  VelkarnPluginErrorCode_NoCMoveHandler = 2011,
  VelkarnPluginErrorCode_NoCStoreHandler = 2012,
  VelkarnPluginErrorCode_NoApplicationEntityFilter = 2013,
  VelkarnPluginErrorCode_NoSopClassOrInstance = 2014,
  VelkarnPluginErrorCode_NoPresentationContext = 2015,
  VelkarnPluginErrorCode_DicomFindUnavailable = 2016,
  VelkarnPluginErrorCode_DicomMoveUnavailable = 2017,
  VelkarnPluginErrorCode_CannotStoreInstance = 2018,
  VelkarnPluginErrorCode_CreateDicomNotString = 2019,
  VelkarnPluginErrorCode_CreateDicomOverrideTag = 2020,
  VelkarnPluginErrorCode_CreateDicomUseContent = 2021,
  VelkarnPluginErrorCode_CreateDicomNoPayload = 2022,
  VelkarnPluginErrorCode_CreateDicomUseDataUriScheme = 2023,
  VelkarnPluginErrorCode_CreateDicomBadParent = 2024,
  VelkarnPluginErrorCode_CreateDicomParentIsInstance = 2025,
  VelkarnPluginErrorCode_CreateDicomParentEncoding = 2026,
  VelkarnPluginErrorCode_UnknownModality = 2027,
  VelkarnPluginErrorCode_BadJobOrdering = 2028,
  VelkarnPluginErrorCode_JsonToLuaTable = 2029,
  VelkarnPluginErrorCode_CannotCreateLua = 2030,
  VelkarnPluginErrorCode_CannotExecuteLua = 2031,
  VelkarnPluginErrorCode_LuaAlreadyExecuted = 2032,
  VelkarnPluginErrorCode_LuaBadOutput = 2033,
  VelkarnPluginErrorCode_NotLuaPredicate = 2034,
  VelkarnPluginErrorCode_LuaReturnsNoString = 2035,
  VelkarnPluginErrorCode_StorageAreaAlreadyRegistered = 2036,
  VelkarnPluginErrorCode_DatabaseBackendAlreadyRegistered = 2037,
  VelkarnPluginErrorCode_DatabaseNotInitialized = 2038,
  VelkarnPluginErrorCode_SslDisabled = 2039,
  VelkarnPluginErrorCode_CannotOrderSlices = 2040,
  VelkarnPluginErrorCode_NoWorklistHandler = 2041,
  VelkarnPluginErrorCode_AlreadyExistingTag = 2042,
  VelkarnPluginErrorCode_NoStorageCommitmentHandler = 2043,
  VelkarnPluginErrorCode_NoCGetHandler = 2044,
  VelkarnPluginErrorCode_UnsupportedMediaType = 3000,
  _VelkarnPluginErrorCode_INTERNAL = 0x7fffffff
} VelkarnPluginErrorCode;

typedef enum
{
  VelkarnPluginHttpMethod_Get = 1,
  VelkarnPluginHttpMethod_Post = 2,
  VelkarnPluginHttpMethod_Put = 3,
  VelkarnPluginHttpMethod_Delete = 4,

  _VelkarnPluginHttpMethod_INTERNAL = 0x7fffffff
} VelkarnPluginHttpMethod;

typedef enum
{
  VelkarnPluginResourceType_Patient = 0,
  VelkarnPluginResourceType_Study = 1,
  VelkarnPluginResourceType_Series = 2,
  VelkarnPluginResourceType_Instance = 3,
  VelkarnPluginResourceType_None = 4,

  _VelkarnPluginResourceType_INTERNAL = 0x7fffffff
} VelkarnPluginResourceType;

typedef enum
{
  VelkarnPluginChangeType_CompletedSeries = 0,
  VelkarnPluginChangeType_Deleted = 1,
  VelkarnPluginChangeType_NewChildInstance = 2,
  VelkarnPluginChangeType_NewInstance = 3,
  VelkarnPluginChangeType_NewPatient = 4,
  VelkarnPluginChangeType_NewSeries = 5,
  VelkarnPluginChangeType_NewStudy = 6,
  VelkarnPluginChangeType_StablePatient = 7,
  VelkarnPluginChangeType_StableSeries = 8,
  VelkarnPluginChangeType_StableStudy = 9,
  VelkarnPluginChangeType_VelkarnStarted = 10,
  VelkarnPluginChangeType_VelkarnStopped = 11,
  VelkarnPluginChangeType_UpdatedAttachment = 12,
  VelkarnPluginChangeType_UpdatedMetadata = 13,

  _VelkarnPluginChangeType_INTERNAL = 0x7fffffff
} VelkarnPluginChangeType;

typedef enum
{
  VelkarnPluginLogSeverity_Error = 0,
  VelkarnPluginLogSeverity_Warning = 1,
  VelkarnPluginLogSeverity_Info = 2,
  /* An info line written whatever the host's verbosity (audit lines, the
   * plug-in's start and stop). A host that does not know it refuses it with
   * VelkarnPluginErrorCode_ParameterOutOfRange. */
  VelkarnPluginLogSeverity_Notice = 3,

  _VelkarnPluginLogSeverity_INTERNAL = 0x7fffffff
} VelkarnPluginLogSeverity;

/* What SetPluginInfo describes. */
typedef enum
{
  VelkarnPluginInfoKind_Description = 1,
  VelkarnPluginInfoKind_RootUri = 2,
  VelkarnPluginInfoKind_ExplorerScript = 3,

  _VelkarnPluginInfoKind_INTERNAL = 0x7fffffff
} VelkarnPluginInfoKind;

/* Identifiers of the host services, the second argument of InvokeService. */
typedef enum
{
  VelkarnPluginService_WriteHostLog = 1,
  VelkarnPluginService_SetPluginInfo = 2,
  VelkarnPluginService_ReadGlobalProperty = 3,
  VelkarnPluginService_WriteGlobalProperty = 4,
  VelkarnPluginService_ReadHostConfiguration = 5,
  VelkarnPluginService_CallRemoteHttp = 6,
  VelkarnPluginService_RegisterChangeListener = 7,
  VelkarnPluginService_RegisterRoute = 8,
  VelkarnPluginService_SendAnswer = 9,
  VelkarnPluginService_SendStatus = 10,
  VelkarnPluginService_RefuseMethod = 11,
  VelkarnPluginService_CallHostRest = 12,
  VelkarnPluginService_GetLastHttpFailure = 13,
  VelkarnPluginService_CallRemoteHttpCancellable = 14,
  VelkarnPluginService_SendAnswerWithStatus = 15,
  VelkarnPluginService_GetLastHttpRefusal = 16,

  _VelkarnPluginService_INTERNAL = 0x7fffffff
} VelkarnPluginService;

/* A block of bytes allocated by the host; the plug-in releases "data" with
 * the context's Free function. Empty: data NULL and size 0. */
typedef struct
{
  void* data;
  uint32_t size;
} VelkarnPluginMemoryBuffer;

/* Opaque handle on the answer of one REST request. */
typedef struct _VelkarnPluginRestOutput_t VelkarnPluginRestOutput;

/* The request handed to a route handler. Every pointer is owned by the host
 * and valid only during the call. */
typedef struct
{
  VelkarnPluginHttpMethod method;
  uint32_t groupsCount;         /* capture groups of the route's expression */
  const char* const* groups;
  uint32_t getCount;            /* arguments of the query string, decoded */
  const char* const* getKeys;
  const char* const* getValues;
  const void* body;             /* NULL when the body is empty */
  uint32_t bodySize;
  uint32_t headersCount;        /* header names in lower case */
  const char* const* headersKeys;
  const char* const* headersValues;
} VelkarnPluginHttpRequest;

typedef struct _VelkarnPluginContext_t VelkarnPluginContext;

typedef VelkarnPluginErrorCode (*VelkarnPluginRestCallback)(VelkarnPluginRestOutput* output,
                                                             const char* uri,
                                                             const VelkarnPluginHttpRequest* request);

typedef VelkarnPluginErrorCode (*VelkarnPluginOnChangeCallback)(VelkarnPluginChangeType changeType,
                                                                 VelkarnPluginResourceType resourceType,
                                                                 const char* resourceId);

/* The record the host hands to VelkarnPluginInitialize. Valid until the
 * plug-in is unloaded. */
struct _VelkarnPluginContext_t
{
  void* hostData;                  /* opaque, for the host's own use */
  const char* velkarnVersion;      /* "mainline" or "major.minor.revision" */
  void (*Free)(void* buffer);      /* releases memory that the host allocated */
  VelkarnPluginErrorCode (*InvokeService)(VelkarnPluginContext* context,
                                          VelkarnPluginService service,
                                          const void* parameters);
};

/* ---- One parameter record per service ---------------------------------- */

/* VelkarnPluginService_WriteHostLog: one line in the host's log. */
typedef struct
{
  VelkarnPluginLogSeverity severity;
  const char* message;
} _VelkarnPluginWriteHostLog;

/* VelkarnPluginService_SetPluginInfo. */
typedef struct
{
  const char* pluginName;
  VelkarnPluginInfoKind kind;
  const char* value;
} _VelkarnPluginSetPluginInfo;

/* VelkarnPluginService_ReadGlobalProperty: on success *result is a
 * host-allocated text (the stored value, else defaultValue). */
typedef struct
{
  char** result;
  int32_t property;
  const char* defaultValue;
} _VelkarnPluginReadGlobalProperty;

/* VelkarnPluginService_WriteGlobalProperty: kept across restarts. */
typedef struct
{
  int32_t property;
  const char* value;
} _VelkarnPluginWriteGlobalProperty;

/* VelkarnPluginService_ReadHostConfiguration: *result is the host-allocated
 * JSON text of the whole host configuration. */
typedef struct
{
  char** result;
} _VelkarnPluginReadHostConfiguration;

/* VelkarnPluginService_CallRemoteHttp: one outgoing HTTP request. A header
 * whose value is empty is not sent and suppresses the transport's own header
 * of that name. The host fills answerBody, answerHeaders (a JSON object of
 * strings) and *httpStatus. A transport failure or a status other than 2xx
 * gives a non-zero code; the buffers are then left empty. */
typedef struct
{
  VelkarnPluginMemoryBuffer* answerBody;
  VelkarnPluginMemoryBuffer* answerHeaders;
  uint16_t* httpStatus;
  VelkarnPluginHttpMethod method;
  const char* url;
  uint32_t headersCount;
  const char* const* headersKeys;    /* NULL when headersCount is 0 */
  const char* const* headersValues;  /* NULL when headersCount is 0 */
  const void* body;                  /* NULL when bodySize is 0 */
  uint32_t bodySize;
  const char* username;              /* NULL: no credentials */
  const char* password;
  uint32_t timeout;                  /* seconds; 0: the host's default */
  const char* certificateFile;       /* NULL: no client certificate */
  const char* certificateKeyFile;
  const char* certificateKeyPassword;
  uint8_t pkcs11;
} _VelkarnPluginCallRemoteHttp;

/* VelkarnPluginService_RegisterChangeListener. Called for each change, in
 * order, on one host thread of its own. */
typedef struct
{
  VelkarnPluginOnChangeCallback callback;
} _VelkarnPluginRegisterChangeListener;

/* VelkarnPluginService_RegisterRoute: pathRegularExpression is matched
 * against the whole URI; the first route registered wins. Handlers run
 * concurrently on the host's threads, without any lock. */
typedef struct
{
  const char* pathRegularExpression;
  VelkarnPluginRestCallback callback;
} _VelkarnPluginRegisterRoute;

/* VelkarnPluginService_SendAnswer: a successful answer with this body. */
typedef struct
{
  VelkarnPluginRestOutput* output;
  const void* answer;
  uint32_t answerSize;
  const char* mimeType;
} _VelkarnPluginSendAnswer;

/* VelkarnPluginService_SendAnswerWithStatus: an answer with this status
 * (200 to 599) and this body, e.g. a refusal that explains itself. A host
 * without it answers VelkarnPluginErrorCode_UnknownPluginService. */
typedef struct
{
  VelkarnPluginRestOutput* output;
  uint16_t status;
  const void* answer;
  uint32_t answerSize;
  const char* mimeType;
} _VelkarnPluginSendAnswerWithStatus;

/* VelkarnPluginService_SendStatus: a bodiless answer with this status. */
typedef struct
{
  VelkarnPluginRestOutput* output;
  uint16_t status;
} _VelkarnPluginSendStatus;

/* VelkarnPluginService_RefuseMethod: 405, naming the allowed methods
 * (comma-separated, e.g. "GET" or "GET,PUT"). */
typedef struct
{
  VelkarnPluginRestOutput* output;
  const char* allowedMethods;
} _VelkarnPluginRefuseMethod;

/* VelkarnPluginService_CallHostRest: a call to the host's own REST API.
 * With throughPlugins 0 only the host's own routes are reached; with 1 also
 * the routes of plug-ins and of the DICOMweb module. On success the answer
 * body is in *target (host-allocated). Not found gives
 * VelkarnPluginErrorCode_InexistentItem (unknown resource) or
 * VelkarnPluginErrorCode_UnknownResource (unknown URI). Headers are passed
 * for GET only, names in ascending order. */
typedef struct
{
  VelkarnPluginMemoryBuffer* target;
  VelkarnPluginHttpMethod method;
  const char* uri;
  const void* body;                  /* POST and PUT; NULL when empty */
  uint32_t bodySize;
  uint32_t headersCount;
  const char* const* headersKeys;
  const char* const* headersValues;
  uint8_t throughPlugins;
} _VelkarnPluginCallHostRest;

/* Why an outgoing HTTP request got no answer at all. */
typedef enum
{
  VelkarnPluginHttpFailure_None = 0,                     /* an answer came (whatever its status), or no request */
  VelkarnPluginHttpFailure_Other = 1,                    /* a transport failure of another kind */
  VelkarnPluginHttpFailure_NameNotResolved = 2,          /* the host name does not resolve */
  VelkarnPluginHttpFailure_ConnectionRefused = 3,        /* nothing accepts connections at that address */
  VelkarnPluginHttpFailure_TimedOut = 4,                 /* no complete answer within the timeout */
  VelkarnPluginHttpFailure_CertificateUntrusted = 5,     /* the server's certificate chain is not trusted */
  VelkarnPluginHttpFailure_CertificateNameMismatch = 6,  /* the certificate names another host */
  VelkarnPluginHttpFailure_SecureConnectionFailed = 7,   /* the TLS handshake failed otherwise */
  VelkarnPluginHttpFailure_ConnectionLost = 8,           /* the connection closed before a whole answer */
  VelkarnPluginHttpFailure_ProxyFailed = 9,              /* the configured HTTP proxy could not be used */
  VelkarnPluginHttpFailure_AnswerTooLarge = 10,          /* the answer's body exceeds the host's limit */
  VelkarnPluginHttpFailure_Cancelled = 11,               /* the caller cancelled it (or the host is stopping) */

  _VelkarnPluginHttpFailure_INTERNAL = 0x7fffffff
} VelkarnPluginHttpFailure;

/* VelkarnPluginService_GetLastHttpFailure: *failure is the transport failure
 * of the last VelkarnPluginService_CallRemoteHttp made on the calling thread
 * (the call is synchronous, so it is the caller's own), or
 * VelkarnPluginHttpFailure_None when that request got an answer or when the
 * thread has made none. Kept per thread by the host; nothing is allocated.
 * A host older than this service answers
 * VelkarnPluginErrorCode_UnknownPluginService. */
typedef struct
{
  VelkarnPluginHttpFailure* failure;
} _VelkarnPluginGetLastHttpFailure;

/* Asked by the host while a cancellable request runs: non-zero cancels it.
 * Called on the thread that made the request, with the payload given with
 * it; it must return quickly and call no host service. */
typedef int32_t (*VelkarnPluginIsCancelledCallback)(void* payload);

/* VelkarnPluginService_CallRemoteHttpCancellable: the request that "request"
 * describes, as VelkarnPluginService_CallRemoteHttp performs it, except that
 * the host asks "isCancelled" several times a second (at least every 100 ms)
 * from the start of the request to its end, whatever the network does, and
 * abandons the request as soon as it answers non-zero: the call then returns
 * VelkarnPluginErrorCode_CanceledJob, with VelkarnPluginHttpFailure_Cancelled
 * as its transport failure. The host also cancels every such request when it
 * stops. A host older than this service answers
 * VelkarnPluginErrorCode_UnknownPluginService. */
typedef struct
{
  const _VelkarnPluginCallRemoteHttp* request;
  VelkarnPluginIsCancelledCallback isCancelled;
  void* payload;
} _VelkarnPluginCallRemoteHttpCancellable;

/* VelkarnPluginService_GetLastHttpRefusal: the headers (a JSON object of
 * strings) and the body of the answer to the last
 * VelkarnPluginService_CallRemoteHttp or _CallRemoteHttpCancellable made on
 * the calling thread, when that request got a whole answer whose status was
 * not 2xx (the call itself then gave a non-zero code and left its own
 * buffers empty); both empty otherwise. Kept per thread by the host until
 * the thread's next request. A host older than this service answers
 * VelkarnPluginErrorCode_UnknownPluginService. */
typedef struct
{
  VelkarnPluginMemoryBuffer* answerBody;
  VelkarnPluginMemoryBuffer* answerHeaders;
} _VelkarnPluginGetLastHttpRefusal;

/* ---- The four entry points that a plug-in exports ------------------------ */

/* Called once, right after loading. 0: success; any other value leaves the
 * plug-in loaded but inert. */
VELKARN_PLUGIN_API int32_t VelkarnPluginInitialize(VelkarnPluginContext* context);

/* Called once, before unloading. */
VELKARN_PLUGIN_API void VelkarnPluginFinalize(void);

/* Constant texts; may be called at any time, also before initialisation. */
VELKARN_PLUGIN_API const char* VelkarnPluginGetName(void);
VELKARN_PLUGIN_API const char* VelkarnPluginGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* VELKARN_PLUGIN_SDK_H */
