// IFtpClient's type information, which the objects' IDispatch works from.
#pragma once

#include "FtpClientInterfaces.h"

// Loads the information from the registered type library FTPCLIENTLib 1.0 on
// first use; every object of the process then shares it. On success
// *ppTypeInfo holds a new reference. While the library is not registered the
// lookup's failure is returned, and the next call looks again.
HRESULT GetFtpClientTypeInfo(ITypeInfo** ppTypeInfo);

// Drops the shared information. The module calls it when it terminates.
void ReleaseFtpClientTypeInfo();
