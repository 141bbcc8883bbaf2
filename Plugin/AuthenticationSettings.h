#pragma once

// The names in the "Authentication" member of a server record
// (ServerConfiguration::GetAuthentication): how requests to a DICOMweb server
// authenticate beyond fixed headers. Stored in the configuration document
// with the other credentials; never shown in an answer.

// "Method": how an access token is obtained, if at all.
extern const char* const SETTING_METHOD;
extern const char* const AUTHENTICATION_CLIENT_CREDENTIALS;  // OAuth 2.0 client credentials grant
extern const char* const AUTHENTICATION_SERVICE_ACCOUNT;     // a JWT of a service-account key

// Client credentials.
extern const char* const SETTING_TOKEN_URL;
extern const char* const SETTING_CLIENT_ID;
extern const char* const SETTING_CLIENT_SECRET;

// Service account: the key file's JSON text, as pasted.
extern const char* const SETTING_SERVICE_ACCOUNT_KEY;

// Both token methods; may be absent or empty.
extern const char* const SETTING_SCOPE;

// Mutual TLS, with or without a token: PEM texts.
extern const char* const SETTING_CLIENT_CERTIFICATE;
extern const char* const SETTING_CLIENT_KEY;
