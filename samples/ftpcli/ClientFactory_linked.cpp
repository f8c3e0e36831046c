// Without COM (Linux and the like): the module is linked into ftpcli, and
// its class object is asked directly, the way COM asks a DLL for it.
#include "ClientFactory.h"

#include <objbase.h>

CComThread::CComThread() : m_hr(S_OK) {}

CComThread::~CComThread() {}

HRESULT CreateFtpClient(CInterfacePtr<IFtpClientEx>& client, std::string* pstrOrigin)
{
    *pstrOrigin = "FtpClient from the module linked into ftpcli";
    CInterfacePtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_FtpClient, IID_IClassFactory, factory.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(nullptr, IID_IFtpClientEx, client.ReceiveVoid());
}
