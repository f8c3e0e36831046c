// Times one transfer through the COM object, with or without a connected
// event sink that does nothing, for bench/events-vs-none: prints the seconds
// and the throughput. The password comes from FTPBENCH_PASSWORD.
//
//   eventbench HOST:PORT USER get|put REMOTE LOCAL [--sink]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FtpClient.h"

namespace {

// A sink as a host's would be, that does nothing with what it hears.
class CQuietSink final : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, DIID__IFtpClientEvents)) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }  // lives on the stack
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        ++m_nEvents;
        return S_OK;
    }
    unsigned Events() const { return m_nEvents; }

private:
    std::atomic<ULONG> m_cRef{1};
    unsigned m_nEvents = 0;
};

// ASCII text as a BSTR that lives until the program ends.
BSTR Text(const char* psz)
{
    std::u16string str(psz, psz + std::strlen(psz));
    return SysAllocStringLen(AsOleChars(str.c_str()), static_cast<UINT>(str.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: eventbench HOST:PORT USER get|put REMOTE LOCAL [--sink]\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const char* pszPassword = std::getenv("FTPBENCH_PASSWORD");
    const bool bGet = std::strcmp(argv[3], "get") == 0;
    const bool bSink = argc > 6 && std::strcmp(argv[6], "--sink") == 0;
    IFtpClient2* pClient = nullptr;
    if (FAILED(CFtpClient::CreateInstance(nullptr, IID_IFtpClient2, reinterpret_cast<void**>(&pClient))))
        return 1;
    CQuietSink sink;
    IConnectionPoint* pPoint = nullptr;
    DWORD dwCookie = 0;
    if (bSink) {
        IConnectionPointContainer* pContainer = nullptr;
        pClient->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer));
        if (!pContainer || FAILED(pContainer->FindConnectionPoint(DIID__IFtpClientEvents, &pPoint)) ||
            FAILED(pPoint->Advise(&sink, &dwCookie))) {
            std::fprintf(stderr, "eventbench: cannot advise\n");
            return 1;
        }
        pContainer->Release();
    }
    int nRes = 0;
    pClient->put_Passive(VARIANT_TRUE);
    if (pClient->Connect(Text(argv[1]), &nRes) != S_OK ||
        pClient->Login(Text(argv[2]), Text(pszPassword ? pszPassword : ""), &nRes) != S_OK) {
        std::fprintf(stderr, "eventbench: cannot log in (%d)\n", nRes);
        return 1;
    }
    auto tStart = std::chrono::steady_clock::now();
    const HRESULT hr = bGet ? pClient->GetFileSimple(Text(argv[4]), Text(argv[5]), &nRes)
                            : pClient->PutFile(Text(argv[5]), Text(argv[4]), &nRes);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    double dDone = 0, dTotal = 0;
    LONG nPercent = 0;
    unsigned int dwPercent = 0, dwBytes = 0;
    if (pClient->GetTransferStatus64(&dDone, &dTotal, &nPercent) != S_OK) {
        pClient->GetTransferStatus(&dwPercent, &dwBytes);
        dDone = dwBytes;
    }
    pClient->Disconnect();
    if (pPoint) {
        pPoint->Unadvise(dwCookie);
        pPoint->Release();
    }
    pClient->Release();
    if (hr != S_OK) {
        std::fprintf(stderr, "eventbench: transfer failed: 0x%08lX (%d)\n", static_cast<unsigned long>(hr), nRes);
        return 1;
    }
    std::printf("%.6f seconds %.1f MB/s %u events\n", dSeconds, dDone / dSeconds / 1e6, sink.Events());
    return 0;
}
