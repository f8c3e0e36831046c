// Windows only: a form's thread as a host has it (single-threaded
// apartment, a message loop, a 10 ms timer) downloads one file through the
// COM object, for bench/async-vs-blocking. "start" times StartGetFile's
// return, the whole download until Completed arrives, and the longest gap
// between the timer's ticks meanwhile; "get" times a GetFile of the same
// file on the same thread (whose timer cannot tick until it returns). Both
// have an event sink that counts what it hears. The password comes from
// FTPBENCH_PASSWORD.
//
//   asyncbench HOST:PORT USER start|get REMOTE LOCAL [--no-timer]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FtpClient.h"

namespace {

double NowMs()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// Counts the events; Completed ends the loop.
class CCountingSink final : public IDispatch {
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
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* pParams, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (GetCurrentThreadId() != m_dwThread)
            ++m_nElsewhere;
        if (dispid == 1)
            ++m_nProgress;
        if (dispid == 6 && pParams && pParams->cArgs == 3) {
            m_hrCompleted = pParams->rgvarg[1].lVal;
            m_bCompleted = true;
        }
        return S_OK;
    }
    const DWORD m_dwThread = GetCurrentThreadId();
    unsigned m_nProgress = 0;
    unsigned m_nElsewhere = 0;  // events on another thread than the loop's
    bool m_bCompleted = false;
    HRESULT m_hrCompleted = E_FAIL;

private:
    std::atomic<ULONG> m_cRef{1};
};

BSTR Text(const char* psz)
{
    std::wstring str(psz, psz + std::strlen(psz));
    return SysAllocStringLen(str.c_str(), static_cast<UINT>(str.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: asyncbench HOST:PORT USER start|get REMOTE LOCAL\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const char* pszPassword = std::getenv("FTPBENCH_PASSWORD");
    const bool bStart = std::strcmp(argv[3], "start") == 0;
    IFtpClient3* pClient = nullptr;
    if (FAILED(CFtpClient::CreateInstance(nullptr, IID_IFtpClient3, reinterpret_cast<void**>(&pClient))))
        return 1;
    CCountingSink sink;
    IConnectionPointContainer* pContainer = nullptr;
    IConnectionPoint* pPoint = nullptr;
    DWORD dwCookie = 0;
    pClient->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer));
    if (!pContainer || FAILED(pContainer->FindConnectionPoint(DIID__IFtpClientEvents, &pPoint)) ||
        FAILED(pPoint->Advise(&sink, &dwCookie))) {
        std::fprintf(stderr, "asyncbench: cannot advise\n");
        return 1;
    }
    pContainer->Release();
    int nRes = 0;
    pClient->put_Passive(VARIANT_TRUE);
    if (pClient->Connect(Text(argv[1]), &nRes) != S_OK ||
        pClient->Login(Text(argv[2]), Text(pszPassword ? pszPassword : ""), &nRes) != S_OK) {
        std::fprintf(stderr, "asyncbench: cannot log in (%d)\n", nRes);
        return 1;
    }
    // --no-timer: the loop without its timer, to tell what the timer costs.
    const bool bTimer = !(argc > 6 && std::strcmp(argv[6], "--no-timer") == 0);
    const UINT_PTR idTimer = bTimer ? SetTimer(nullptr, 0, 10, nullptr) : 0;
    const double dStart = NowMs();
    double dReturnMs = 0, dLongestGapMs = 0, dLongestAtMs = 0, dLastTick = dStart;
    unsigned nLongGaps = 0;  // over 30 ms
    unsigned nTicks = 0;
    HRESULT hr = S_OK;
    if (bStart) {
        hr = pClient->StartGetFile(Text(argv[4]), Text(argv[5]), &nRes);
        dReturnMs = NowMs() - dStart;
        MSG msg;
        while (SUCCEEDED(hr) && !sink.m_bCompleted && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.wParam == idTimer) {
                const double dNow = NowMs();
                if (dNow - dLastTick > dLongestGapMs) {
                    dLongestGapMs = dNow - dLastTick;
                    dLongestAtMs = dNow - dStart;
                }
                nLongGaps += dNow - dLastTick > 30 ? 1 : 0;
                dLastTick = dNow;
                ++nTicks;
            }
            DispatchMessageW(&msg);
        }
        if (SUCCEEDED(hr))
            hr = sink.m_hrCompleted;
    } else {
        hr = pClient->GetFile(Text(argv[4]), Text(argv[5]), &nRes);
        dReturnMs = NowMs() - dStart;
        dLongestGapMs = dReturnMs;  // the timer could not tick meanwhile
    }
    const double dSeconds = (NowMs() - dStart) / 1000.0;
    if (idTimer)
        KillTimer(nullptr, idTimer);
    double dDone = 0, dTotal = 0;
    LONG nPercent = 0;
    pClient->GetTransferStatus64(&dDone, &dTotal, &nPercent);
    pClient->Disconnect();
    pPoint->Unadvise(dwCookie);
    pPoint->Release();
    pClient->Release();
    if (hr != S_OK) {
        std::fprintf(stderr, "asyncbench: transfer failed: 0x%08lX (%d)\n", static_cast<unsigned long>(hr), nRes);
        return 1;
    }
    std::printf("%.6f seconds %.1f MB/s returned %.3f ms longest-gap %.1f ms ticks %u progress %u elsewhere %u "
                "longest-at %.1f ms gaps-over-30ms %u\n",
                dSeconds, dDone / dSeconds / 1e6, dReturnMs, dLongestGapMs, nTicks, sink.m_nProgress,
                sink.m_nElsewhere, dLongestAtMs, nLongGaps);
    return 0;
}
