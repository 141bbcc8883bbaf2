#include "Plugin/AuthenticationSettings.h"

const char* const SETTING_METHOD = "Method";
const char* const AUTHENTICATION_CLIENT_CREDENTIALS = "client-credentials";
const char* const AUTHENTICATION_SERVICE_ACCOUNT = "service-account";
const char* const SETTING_TOKEN_URL = "TokenUrl";
const char* const SETTING_CLIENT_ID = "ClientId";
const char* const SETTING_CLIENT_SECRET = "ClientSecret";
const char* const SETTING_SERVICE_ACCOUNT_KEY = "ServiceAccountKey";
const char* const SETTING_SCOPE = "Scope";
const char* const SETTING_CLIENT_CERTIFICATE = "ClientCertificate";
const char* const SETTING_CLIENT_KEY = "ClientKey";
