// Where ftpcli's FtpClient object comes from. One source per kind of build:
//   ClientFactory_registered.cpp (Windows): COM finds the registered
//     FtpClient.dll by its ProgID and loads it, as for any host.
//   ClientFactory_linked.cpp (elsewhere): there is no COM run time, so the
//     module is linked into the program and ftpcli asks its class object
//     itself, as COM would.
// Everything after the creation is the same in both: calls on IFtpClientEx.
#pragma once

#include <string>

#include "ComSupport.h"

// COM on the calling thread, for the owner's lifetime, in the multi-threaded
// apartment: the class is registered as "Both", so the object is made in
// that apartment and every thread of it may call the object directly, which
// is how the watcher thread reads the progress and sends Abort.
class CComThread {
public:
    CComThread();
    ~CComThread();
    CComThread(const CComThread&) = delete;
    CComThread& operator=(const CComThread&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Makes a new FtpClient object and hands over its IFtpClientEx. *pstrOrigin
// says where it came from, for the user.
HRESULT CreateFtpClient(CInterfacePtr<IFtpClientEx>& client, std::string* pstrOrigin);
