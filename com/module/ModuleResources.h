// The resource identifiers of FtpClient.dll, shared by its resource script
// and its code. Plain definitions only: the resource compiler reads them too.
#pragma once

// The type library; type-library loading finds it under this number.
#define FTP_RES_TYPELIB 1
// The version information.
#define FTP_RES_VERSION 1
// The module's name, in the string table. No code reads it.
#define FTP_RES_NAME 100
// The registration script, of resource type "REGISTRY".
#define FTP_RES_REGISTRATION 102
