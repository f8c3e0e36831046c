// Events on the one thread a host has: a sink that is IDispatch alone (as
// Visual Basic's and .NET's are) hears the dialogue and the progress of a
// download, and could stop it by Cancel. docs/hosts.md ("Events and
// properties") shows the sink and its Advise.
//
//   events HOST[:PORT] USER REMOTE-FILE LOCAL-FILE     (password in FTP_PASSWORD)
#include <cstdio>

#include "FtpClientInterfaces.h"

namespace {

volatile LONG bUserWantsToStop = 0;

BOOL WINAPI OnCtrlC(DWORD dwEvent)
{
    if (dwEvent != CTRL_C_EVENT)
        return FALSE;
    InterlockedExchange(&bUserWantsToStop, 1);
    return TRUE;
}

void Trace(const char* pszMark, BSTR bstrText) { std::printf("%s%ls\n", pszMark, bstrText); }

unsigned g_nProgress = 0;
double g_dLastDone = -1;

void ShowProgress(double dDone, double dTotal, long nPercent)
{
    ++g_nProgress;
    g_dLastDone = dDone;
    if (GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR)
        std::fprintf(stderr, "\r%3ld %%  %.0f of %.0f bytes", nPercent, dDone, dTotal);
}

bool UserWantsToStop() { return bUserWantsToStop != 0; }

// [sink]
class CProgressSink : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IFtpClientEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_cRef); }  // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments come last first.
        if (dispid == 1) {                                   // Progress
            ShowProgress(p->rgvarg[3].dblVal, p->rgvarg[2].dblVal, p->rgvarg[1].lVal);
            if (UserWantsToStop())
                *p->rgvarg[0].pboolVal = VARIANT_TRUE;       // Cancel: GetFile returns FTP_E_TRANSFER_ABORTED
        } else if (dispid == 2) {                            // CommandSent
            Trace("> ", p->rgvarg[0].bstrVal);
        } else if (dispid == 3) {                            // ReplyReceived
            Trace("< ", p->rgvarg[0].bstrVal);               // rgvarg[1].lVal is the code
        }
        return S_OK;
    }

private:
    LONG m_cRef = 1;
};
// [/sink]

BSTR Text(const char* psz)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    BSTR bstr = n > 0 ? SysAllocStringLen(nullptr, static_cast<UINT>(n - 1)) : nullptr;
    if (bstr)
        MultiByteToWideChar(CP_ACP, 0, psz, -1, bstr, n);
    return bstr;
}

BSTR Password()
{
    wchar_t szPassword[256];
    const DWORD n = GetEnvironmentVariableW(L"FTP_PASSWORD", szPassword, 256);
    BSTR bstr = n > 0 && n < 256 ? SysAllocStringLen(szPassword, n) : nullptr;
    SecureZeroMemory(szPassword, sizeof szPassword);
    return bstr;
}

HRESULT Download(IFtpClient2* pFtp2, BSTR remote, BSTR local, int* pnRes)
{
    IFtpClient2* pFtp = pFtp2;
    CProgressSink sink;
    // [advise]
    IConnectionPointContainer* pContainer = nullptr;
    IConnectionPoint* pPoint = nullptr;
    DWORD dwCookie = 0;
    HRESULT hr = pFtp->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer));
    if (SUCCEEDED(hr))
        hr = pContainer->FindConnectionPoint(DIID__IFtpClientEvents, &pPoint);
    if (SUCCEEDED(hr))
        hr = pPoint->Advise(&sink, &dwCookie);
    if (SUCCEEDED(hr)) {
        pFtp2->put_Timeout(30);
        hr = pFtp->GetFile(remote, local, pnRes);            // the events come on this thread meanwhile
        pPoint->Unadvise(dwCookie);
    }
    if (pPoint)
        pPoint->Release();
    if (pContainer)
        pContainer->Release();
    // [/advise]
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::printf("usage: events HOST[:PORT] USER REMOTE-FILE LOCAL-FILE (password in FTP_PASSWORD)\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CLSID clsid;
    IFtpClient2* ftp = nullptr;
    HRESULT hr = CLSIDFromProgID(L"FtpClient.FtpClient", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClient2, reinterpret_cast<void**>(&ftp));
    if (SUCCEEDED(hr)) {
        int nRes = 0;
        BSTR host = Text(argv[1]), user = Text(argv[2]), password = Password(), remote = Text(argv[3]),
             local = Text(argv[4]);
        ftp->put_Passive(VARIANT_TRUE);
        hr = ftp->Connect(host, &nRes);
        if (SUCCEEDED(hr))
            hr = ftp->Login(user, password, &nRes);
        if (SUCCEEDED(hr)) {
            SetConsoleCtrlHandler(OnCtrlC, TRUE);
            hr = Download(ftp, remote, local, &nRes);
            std::printf("GetFile: 0x%08lX, nRes %d, %s progress events, the last at %.0f bytes\n",
                        static_cast<unsigned long>(hr), nRes, g_nProgress >= 2 ? "2 or more" : "fewer than 2",
                        g_dLastDone);
        } else {
            std::printf("Connect or Login: 0x%08lX, nRes %d\n", static_cast<unsigned long>(hr), nRes);
        }
        BSTR bstrLast = nullptr;
        if (SUCCEEDED(ftp->get_LastReplyText(&bstrLast)))
            Trace("LastReplyText: ", bstrLast);
        SysFreeString(bstrLast);
        ftp->Disconnect();
        ftp->Release();
        const BSTR strings[] = {host, user, password, remote, local};
        for (BSTR b : strings)
            SysFreeString(b);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
