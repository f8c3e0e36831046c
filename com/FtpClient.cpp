/*
 * Puts a COM object in front of the FTP engine m_ftp. A typical method checks its out-pointers and
 * strings, then has Command run a lambda that converts the text and calls the engine; Guarded
 * around it keeps exceptions from reaching the host. Status queries and settings go to the engine
 * without Command. Reference counts live in m_inner, to which the public IUnknown methods lead
 * directly or through an aggregating outer object. FFirstFile and FNextFile share one stored
 * listing, guarded by m_csEnumeration, and FFirstFile has to come first.
 */
#include "FtpClient.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ArgumentChecks.h"
#include "ComBoundary.h"
#include "FtpFailure.h"
#include "FtpHostString.h"
#include "FtpParse.h"
#include "ListRecord.h"
#include "OleDate.h"
#include "ScriptDispatch.h"
#include "SnapshotEnum.h"
#include "TypeInfo.h"

namespace {

// Passes the engine's result on and, after success, its text as a new BSTR
// (null when there is no text or it cannot be converted). After a failure the
// out-BSTR is left as it was; its old value is never freed.
HRESULT HandOutText(HRESULT hr, char* pszText, plat::ECodePage cp, BSTR* pbstrOut) noexcept
{
    // Takes ownership before the result is looked at, so the engine's buffer is freed on the
    // failure path too.
    std::unique_ptr<char[]> text(pszText);
    if (FAILED(hr))
        return hr;
    *pbstrOut = text ? NarrowToBstr(text.get(), cp) : nullptr;
    return hr;
}

}  // namespace

// ---- Creation and identity -------------------------------------------------

CFtpClient::CFtpClient(IUnknown* pOuter)
    : m_inner(*this),
      m_pOuter(pOuter ? pOuter : &m_inner),
      m_eventPoint(m_pOuter, this, DIID__IFtpClientEvents),
      m_events(m_eventPoint, m_ftp)
{
    // m_events observes the engine while a sink is advised (or an
    // operation started by a Start method runs).
    m_events.SetStopFlag(&m_bAsyncStop);
    m_eventPoint.SetRelay(&m_relay);
}

CFtpClient::~CFtpClient()
{
    // Has to come while the engine, the events and the stop flag still exist: the members are
    // destroyed only after this body has run.
    EndAsync();
    // Whatever the engine still says as it closes reaches no one.
    m_ftp.SetObserver(nullptr);
}

HRESULT CFtpClient::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // COM lets an outer object ask for IUnknown alone at creation, because it needs the
    // non-delegating unknown to control the inner object's lifetime. Asking for IID_IFtpClient
    // with an outer object therefore ends here, with *ppv already null.
    if (pOuter && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    CFtpClient* pObject = nullptr;
    // The constructor can throw, and an exception must not cross into the COM caller.
    try {
        pObject = new CFtpClient(pOuter);
    } catch (...) {
        // No memory, or the engine could not initialise its locks.
        return E_OUTOFMEMORY;
    }
    // The object starts with one reference, which goes once the caller holds
    // its own; a refused interface therefore destroys the object.
    HRESULT hr = pObject->m_inner.QueryInterface(riid, ppv);
    // After a successful query the count goes from 2 back to 1, and that one reference belongs to
    // the caller. pObject must not be used past this line, as the release may have destroyed it.
    pObject->m_inner.Release();
    return hr;
}

// The non-delegating side of the object: it decides which interfaces exist, while
// CFtpClient::QueryInterface merely forwards. An interface added here also belongs in kInterfaces
// in ErrorInfo.cpp if its methods report errors.
STDMETHODIMP CFtpClient::CInnerUnknown::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    IUnknown* pInterface = nullptr;
    // The class reaches IUnknown through several base interfaces. Going through this one pointer
    // picks the same base each time, which keeps the object's COM identity stable for a standalone
    // object.
    IFtpClient3* const pMain = &m_owner;
    if (IsEqualIID(riid, IID_IUnknown)) {
        // An aggregate's outer object needs this non-delegating unknown; on
        // its own the object answers IUnknown with its main interface.
        pInterface = m_owner.IsAggregated() ? static_cast<IUnknown*>(this) : static_cast<IUnknown*>(pMain);
    } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IFtpClient) ||
               IsEqualIID(riid, IID_IFtpClientEx) || IsEqualIID(riid, IID_IFtpClient2) ||
               IsEqualIID(riid, IID_IFtpClient3)) {
        // One pointer serves all five IIDs, which holds only as long as IFtpClient3 extends the
        // older interfaces and their methods keep their places in the vtable.
        pInterface = pMain;
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
        pInterface = static_cast<IConnectionPointContainer*>(&m_owner);
    } else if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2)) {
        // IProvideClassInfo2 derives from IProvideClassInfo, so the same pointer answers both.
        pInterface = static_cast<IProvideClassInfo2*>(&m_owner);
    } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
        pInterface = static_cast<ISupportErrorInfo*>(&m_owner);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The reference is taken through the pointer handed out, not through this. In an aggregate,
    // the inner unknown counts on m_cRef while the other interfaces count on the outer object, so
    // each reference is added where its Release will arrive.
    pInterface->AddRef();
    *ppv = pInterface;
    return S_OK;
}

STDMETHODIMP_(ULONG) CFtpClient::CInnerUnknown::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CFtpClient::CInnerUnknown::Release()
{
    // The new count is kept in a local because m_cRef lies inside the owner and is gone once the
    // owner has been deleted.
    ULONG cRef = --m_cRef;
    // With deletion deferred, the object outlives a count of zero for a while; TryAddRef refuses
    // to revive it in that state.
    if (cRef == 0 && !m_owner.DefersDeletion())
        delete &m_owner;
    return cRef;
}

// Takes a reference only while someone else still holds one, for a caller that has a pointer but
// no counted reference. On false the object must not be used as if it were held.
bool CFtpClient::CInnerUnknown::TryAddRef()
{
    ULONG cRef = m_cRef.load();
    // A failed exchange reloads cRef. If 2 was read and another thread releases meanwhile, the
    // exchange fails, cRef becomes 1 and the next round tries to write 2. A plain increment could
    // raise 0 to 1 on an object whose deletion has begun.
    while (cRef != 0) {
        if (m_cRef.compare_exchange_weak(cRef, cRef + 1))
            return true;
    }
    return false;
}

// For a standalone object m_pOuter is &m_inner, so these three calls end in CInnerUnknown. For an
// aggregate they go to the outer object, whose identity and count the host then sees.
STDMETHODIMP CFtpClient::QueryInterface(REFIID riid, void** ppv) { return m_pOuter->QueryInterface(riid, ppv); }

STDMETHODIMP_(ULONG) CFtpClient::AddRef() { return m_pOuter->AddRef(); }

STDMETHODIMP_(ULONG) CFtpClient::Release() { return m_pOuter->Release(); }

// ---- IDispatch ---------------------------------------------------------------

STDMETHODIMP CFtpClient::GetTypeInfoCount(UINT* pctinfo)
{
    return Guarded([&] {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    return Guarded([&] {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        // GetTypeInfoCount announces one type description, so 0 is the only valid index.
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        return GetFtpClientTypeInfo(ppTInfo);
    });
}

STDMETHODIMP CFtpClient::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    return Guarded([&] {
        // CRef releases the type information on every way out, a failed name lookup included.
        CRef<ITypeInfo> typeInfo;
        HRESULT hr = GetFtpClientTypeInfo(typeInfo.Receive());
        if (FAILED(hr))
            return hr;
        return typeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
    });
}

STDMETHODIMP CFtpClient::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    // The member called sets the error object of its own failure (which the
    // type information turns into the caller's exception); none is left
    // from before for a call that fails before reaching it.
    SetErrorInfo(0, nullptr);
    // InvokeForScripts gets two descriptions, the one GetIDsOfNames takes its ids from and the one
    // of the vtable. If either cannot be loaded, no member is called.
    CRef<ITypeInfo> typeInfo, vtableInfo;
    HRESULT hr = GetFtpClientTypeInfo(typeInfo.Receive());
    if (SUCCEEDED(hr))
        hr = GetFtpClientVtableInfo(vtableInfo.Receive());
    if (FAILED(hr))
        return hr;
    // The cast matters: the pointer passed on must be that of IFtpClient3, not of another base of
    // this class.
    return InvokeForScripts(typeInfo.Get(), vtableInfo.Get(), static_cast<IFtpClient3*>(this), dispIdMember, wFlags,
                            pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// ---- Connection --------------------------------------------------------------

STDMETHODIMP CFtpClient::Connect(BSTR bstrHostName, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        // Refused before Command, so an empty name neither waits for the command lock nor reaches
        // the server.
        if (IsEmptyBstr(bstrHostName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_HOST);
        // The CTextArg is a temporary that lives to the end of the full expression, so the
        // converted text outlasts the engine's call. The host name has a code page of its own;
        // names sent over the connection use RemoteCodePage.
        return Command(pnRes, [&] { return m_ftp.Connect(CTextArg(bstrHostName, plat::ECodePage::Conversion), pnRes); });
    });
}

STDMETHODIMP CFtpClient::Disconnect()
{
    return Guarded([&] {
        // The method has no reply-code argument, hence the null.
        return Command(nullptr, [&] { return m_ftp.Disconnect(); });
    });
}

STDMETHODIMP CFtpClient::IsConnected()
{
    return Guarded([&] {
        // It waits for the command lock like a command.
        const HRESULT hr = Command(nullptr, [&] { return m_ftp.IsConnected(); });
        // The note only adds words to this one result. Other failures, such as a busy refusal,
        // keep their own, and hr goes back unchanged.
        if (hr == E_FAIL)
            CFtpFailureFrame::Note(E_FAIL, "not connected");
        return hr;
    });
}

STDMETHODIMP CFtpClient::NoOperation(int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        return Command(pnRes, [&] { return m_ftp.NoOperation(pnRes); });
    });
}

// The certificate the last TLS handshake of the control connection showed,
// accepted or refused: so that a host can check a refused one and pin it.
// Empty before any handshake and once a new connection attempt has begun.
HRESULT CFtpClient::HandOutCertificate(bool bFingerprint, BSTR* pbstrOut)
{
    if (!pbstrOut)
        return E_POINTER;
    return Guarded([&] {
        // Left uninitialised, so it may be read only after ServerCertificate has returned true.
        std::uint8_t abSha256[plat::kTlsPinSize];
        std::string strSubject;
        std::string strText;
        // Without a certificate strText stays empty, and the host gets an empty string with S_OK
        // rather than an error.
        if (m_ftp.ServerCertificate(abSha256, strSubject))
            strText = bFingerprint ? ftpparse::FormatFingerprint(abSha256) : strSubject;
        // Converted into a local first, so that the caller's variable is untouched when memory
        // runs out.
        BSTR bstr = NarrowToBstr(strText.c_str(), plat::ECodePage::Utf8);
        if (!bstr)
            return E_OUTOFMEMORY;
        *pbstrOut = bstr;
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::get_CertificateFingerprint(BSTR* pbstrFingerprint)
{
    return Guarded([&] {
        // The flag picks the text: true gives the SHA-256 fingerprint, false, as in
        // get_CertificateSubject, the subject.
        return HandOutCertificate(true, pbstrFingerprint);
    });
}

STDMETHODIMP CFtpClient::get_CertificateSubject(BSTR* pbstrSubject)
{
    return Guarded([&] {
        return HandOutCertificate(false, pbstrSubject);
    });
}

// ---- Login -------------------------------------------------------------------

STDMETHODIMP CFtpClient::SetUserName(BSTR bstrUserName, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        // This code names no particular argument, so NoteEmptyArgument words it as "an argument is
        // empty".
        if (IsEmptyBstr(bstrUserName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        // RemoteCodePage is asked inside the lambda, that is when the command runs and not when
        // the method is entered, because the code page depends on the connection in use by then.
        return Command(pnRes, [&] { return m_ftp.SetUserName(CTextArg(bstrUserName, RemoteCodePage()), pnRes); });
    });
}

STDMETHODIMP CFtpClient::SetPassword(BSTR bstrPassword, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrPassword))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] { return m_ftp.SetPassword(CTextArg(bstrPassword, RemoteCodePage()), pnRes); });
    });
}

STDMETHODIMP CFtpClient::Login(BSTR bstrUserName, BSTR bstrPassword, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrUserName) || IsEmptyBstr(bstrPassword))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] {
            // Both conversions are named locals because the engine needs the two texts at once,
            // until Login returns.
            CTextArg user(bstrUserName, RemoteCodePage()), password(bstrPassword, RemoteCodePage());
            return m_ftp.Login(user, password, pnRes);
        });
    });
}

// ---- Remote directories and files ------------------------------------------

STDMETHODIMP CFtpClient::SetWorkingDirectory(BSTR bstrPath, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrPath))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_PATH);
        return Command(pnRes, [&] { return m_ftp.SetWorkingDirectory(CTextArg(bstrPath, RemoteCodePage()), pnRes); });
    });
}

STDMETHODIMP CFtpClient::GetWorkingDirectory(BSTR* bstrPath, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes || !bstrPath)
            return E_POINTER;
        return Command(pnRes, [&] {
            // Stays null if the engine hands out no path, which HandOutText accepts. After that
            // call the buffer belongs to HandOutText and must not be freed here.
            char* pszPath = nullptr;
            HRESULT hr = m_ftp.GetWorkingDirectory(&pszPath, pnRes);
            return HandOutText(hr, pszPath, RemoteCodePage(), bstrPath);
        });
    });
}

STDMETHODIMP CFtpClient::CreateDirectory(BSTR bstrPath, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrPath))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_PATH);
        return Command(pnRes, [&] { return m_ftp.CreateDirectory(CTextArg(bstrPath, RemoteCodePage()), pnRes); });
    });
}

STDMETHODIMP CFtpClient::RemoveDirectory(BSTR bstrPath, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrPath))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_PATH);
        return Command(pnRes, [&] { return m_ftp.RemoveDirectory(CTextArg(bstrPath, RemoteCodePage()), pnRes); });
    });
}

STDMETHODIMP CFtpClient::RenameFile(BSTR bstrExisting, BSTR bstrNew, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        // Either name being empty refuses the whole call, so the server never sees half of a
        // rename.
        if (IsEmptyBstr(bstrExisting) || IsEmptyBstr(bstrNew))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] {
            CTextArg existing(bstrExisting, RemoteCodePage()), renamed(bstrNew, RemoteCodePage());
            return m_ftp.RenameFile(existing, renamed, pnRes);
        });
    });
}

STDMETHODIMP CFtpClient::DeleteFile(BSTR bstrFileName, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrFileName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] { return m_ftp.DeleteFile(CTextArg(bstrFileName, RemoteCodePage()), pnRes); });
    });
}

// ---- Listings and file queries -------------------------------------------

STDMETHODIMP CFtpClient::GetFileList(BSTR bstrPath, BSTR* bstrBuf, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes || !bstrBuf)
            return E_POINTER;
        // An empty path is no error: it lists the current remote directory.
        return Command(pnRes, [&] {
            char* pszList = nullptr;
            HRESULT hr = m_ftp.GetFileList(CTextArg(bstrPath, RemoteCodePage()), &pszList, pnRes);
            // The listing text is read in the same code page the path was sent in.
            return HandOutText(hr, pszList, RemoteCodePage(), bstrBuf);
        });
    });
}

STDMETHODIMP CFtpClient::GetFileSize(BSTR bstrFileName, unsigned int* dwFileSize, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes || !dwFileSize)
            return E_POINTER;
        if (IsEmptyBstr(bstrFileName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        // The 32-bit size can express at most 4,294,967,295 bytes; GetFileSize64 is the method for
        // larger files.
        return Command(pnRes, [&] { return m_ftp.GetFileSize(CTextArg(bstrFileName, RemoteCodePage()), dwFileSize, pnRes); });
    });
}

STDMETHODIMP CFtpClient::GetFileSize64(BSTR bstrFileName, double* pdSize, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes || !pdSize)
            return E_POINTER;
        if (IsEmptyBstr(bstrFileName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] {
            std::uint64_t qwSize = 0;
            HRESULT hr = m_ftp.GetFileSize64(CTextArg(bstrFileName, RemoteCodePage()), &qwSize, pnRes);
            // Only S_OK writes the size, so on another result the caller's variable keeps its
            // value. Beyond 2^53 neighbouring sizes merge: 9,007,199,254,740,993 arrives as
            // 9,007,199,254,740,992.
            if (hr == S_OK)
                *pdSize = static_cast<double>(qwSize);  // exact to 2^53
            return hr;
        });
    });
}

STDMETHODIMP CFtpClient::GetFileTime(BSTR bstrFileName, DATE* pdtModifiedUtc, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes || !pdtModifiedUtc)
            return E_POINTER;
        if (IsEmptyBstr(bstrFileName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] {
            std::int64_t llMs = 0;
            HRESULT hr = m_ftp.GetFileTime(CTextArg(bstrFileName, RemoteCodePage()), &llMs, pnRes);
            // The engine counts milliseconds from 1970, a DATE counts days from 30 December 1899:
            // 0 ms is 25569.0, and 86,400,000 ms is 25570.0.
            if (hr == S_OK)
                *pdtModifiedUtc = oledate::FromUnixMs(llMs);
            return hr;
        });
    });
}

STDMETHODIMP CFtpClient::SetFileTime(BSTR bstrFileName, DATE dtModifiedUtc, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrFileName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        std::int64_t llMs = 0;
        // The date is checked before Command, so nothing is sent for one that cannot be converted.
        // The reply code is then 0, as no server reply stands behind the refusal.
        if (!oledate::ToUnixMs(dtModifiedUtc, &llMs)) {
            *pnRes = 0;
            CFtpFailureFrame::Note(E_INVALIDARG, "the date is outside the range of file times");
            return E_INVALIDARG;
        }
        return Command(pnRes, [&] { return m_ftp.SetFileTime(CTextArg(bstrFileName, RemoteCodePage()), llMs, pnRes); });
    });
}

STDMETHODIMP CFtpClient::IfFileExist(BSTR bstrFileName, int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        if (IsEmptyBstr(bstrFileName))
            return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
        return Command(pnRes, [&] { return m_ftp.IfFileExist(CTextArg(bstrFileName, RemoteCodePage()), pnRes); });
    });
}

// The enumeration walks one listing, held as the bytes the server sent; each
// entry's name is converted to UTF-16 from the system's ANSI code page (or
// from UTF-8 on a connection that speaks it) as it is handed out.

void CFtpClient::ReleaseListing()
{
    // Both pointers point into this buffer, so they must go with it. A null m_pNext is also the
    // sign by which FNextFile knows that no walk is under way.
    m_listText.reset();
    m_pNext = m_pListEnd = nullptr;
}

HRESULT CFtpClient::FetchListing(BSTR pSearc, std::unique_ptr<char[]>& text, bool* pbMachine)
{
    // Writes only to the caller's variables and not to the stored walk, so FFirstFile can call it
    // without holding m_csEnumeration.
    CTextArg path(pSearc, RemoteCodePage());
    char* pszText = nullptr;
    int nRes = 0;  // the listing's reply code does not reach the host here
    HRESULT hr = S_OK;
    *pbMachine = m_ftp.HasMachineListings();
    if (*pbMachine) {
        hr = m_ftp.GetMachineList(path, &pszText, &nRes);
        // A name MLSD does not take as a folder (a file, a pattern) is
        // listed by LIST, as on a server without MLSD.
        *pbMachine = !(FAILED(hr) && nRes >= 500 && nRes < 600 && m_ftp.IsConnected() == S_OK);
    }
    // Reached with no text yet or after a refused MLSD. If MLSD on "*.txt" gets a 501 and the
    // connection still stands, *pbMachine has turned false and LIST is tried. After a 4xx reply or
    // a lost connection it is still true, and the MLSD failure is returned.
    if (!*pbMachine)
        hr = m_ftp.GetFileList(path, &pszText, &nRes);
    text.reset(pszText);
    return hr;
}

// Hands out the next entry of the stored walk; the caller holds m_csEnumeration and m_pNext is not
// null. The status becomes 0 for an entry, nEndStatus at the end and -1 on failure. With a header
// line and two entries, FFirstFile gives 0, then FNextFile gives 0, then 1.
HRESULT CFtpClient::ReturnEntry(FtpFileAttributes* pOut, int* piStatus, int nEndStatus)
{
    ftplist::SListEntry entry;
    for (;;) {
        std::size_t nUsed = 0;
        const std::size_t nLeft = static_cast<std::size_t>(m_pListEnd - m_pNext);
        const ftplist::ERead eRead = m_bMachineList ? ftplist::ReadMlsdEntry(m_pNext, nLeft, &entry, &nUsed)
                                                    : ftplist::ReadListEntry(m_pNext, nLeft, m_listNow, &entry, &nUsed);
        // Advances before the result is judged, so a skipped line is not read again and the next
        // call starts after the entry handed out now.
        m_pNext += nUsed;
        if (eRead == ftplist::ERead::End) {
            // The end drops the listing, so the end status is given once: a further FNextFile
            // finds no walk and fails with -1.
            ReleaseListing();
            *piStatus = nEndStatus;
            return S_OK;
        }
        // Summaries and headers are stepped over, and so is an MLSD line that
        // is no entry; a LIST line that no format reads ends the walk.
        if (eRead == ftplist::ERead::NoEntry || (eRead == ftplist::ERead::Unreadable && m_bMachineList))
            continue;
        HRESULT hr = S_OK;
        if (eRead == ftplist::ERead::Unreadable) {
            CFtpFailureFrame::Note(E_FAIL, "a line of the listing is in no form that can be read");
            hr = E_FAIL;
        } else if (!listrecord::ToRecord(entry, m_listCodePage, pOut)) {
            CFtpFailureFrame::Note(E_UNEXPECTED, "an entry of the listing cannot be handed out");
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) {
            // A failure ends the walk for good. The remaining entries are dropped, and the host
            // has to start again with FFirstFile.
            ReleaseListing();
            *piStatus = -1;
            return hr;
        }
        *piStatus = 0;
        return S_OK;
    }
}

STDMETHODIMP CFtpClient::FFirstFile(BSTR pSearc, FtpFileAttributes* pOut, int* piStatus)
{
    return Guarded([&] {
        if (!pOut || !piStatus)
            return E_POINTER;
        *piStatus = 0;
        // The walk is set up after the listing's events: the object is held until then.
        const CCallHold hold(m_pOuter);
        // The listing is fetched outside the lock; the walk it starts replaces
        // whatever walk is held, in one step. From an event handler nothing is
        // fetched and the walk held stays.
        std::unique_ptr<char[]> text;
        bool bMachine = false;
        // This method has no reply-code argument to fill, so the command gets a throwaway
        // variable.
        int nIgnored = 0;
        HRESULT hr = HeldCommand(&nIgnored, [&] { return FetchListing(pSearc, text, &bMachine); });
        // The refusal returns before the stored walk is touched, so a handler that calls this
        // method during an event does not disturb an enumeration in progress.
        if (hr == FTP_E_BUSY) {
            *piStatus = -1;
            return hr;
        }
        // Held from here to the return, so a concurrent FNextFile sees either the old walk or the
        // new one, never a mixture.
        plat::CScopedLock lock(m_csEnumeration);
        // The old walk goes even when the new listing has failed, so FNextFile cannot carry on
        // with entries of an earlier path.
        ReleaseListing();
        if (FAILED(hr)) {
            *piStatus = -1;
            return hr;
        }
        if (!text) {
            *piStatus = 2;  // success without a listing
            return hr;
        }
        // Read before the move below. Moving the unique_ptr passes on ownership without relocating
        // the characters, so both pointers stay valid.
        m_pNext = text.get();
        m_pListEnd = m_pNext + std::strlen(m_pNext);
        m_listText = std::move(text);
        m_bMachineList = bMachine;
        // Code page and time are fixed once per listing, so later FNextFile calls read all its
        // lines alike, even if the connection has changed by then.
        m_listCodePage = m_ftp.IsUtf8() ? plat::ECodePage::Utf8 : plat::ECodePage::System;
        m_listNow = plat::UtcNow();
        // The status for no entry at all is 2 here, against 1 from FNextFile, so a host can tell
        // an empty listing from the end of one.
        const HRESULT hrEntry = ReturnEntry(pOut, piStatus, 2);
        return *piStatus == 2 ? hr : hrEntry;  // no entry at all keeps the listing's own success
    });
}

STDMETHODIMP CFtpClient::FNextFile(FtpFileAttributes* pOut, int* piStatus)
{
    return Guarded([&] {
        if (!pOut || !piStatus)
            return E_POINTER;
        *piStatus = 0;
        // Two threads that share the object take turns and so receive different entries.
        plat::CScopedLock lock(m_csEnumeration);
        if (!m_pNext) {
            *piStatus = -1;
            CFtpFailureFrame::Note(E_UNEXPECTED, "no listing is being walked (FFirstFile starts one)");
            return E_UNEXPECTED;
        }
        // Status 1 marks the end of a walk that FFirstFile started.
        return ReturnEntry(pOut, piStatus, 1);
    });
}

// ---- Transfers -----------------------------------------------------------------

STDMETHODIMP CFtpClient::PutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes)
{
    return Guarded([&] {
        // Checks both names and receives pnRes as well, so its failure has to be returned before
        // pnRes is used below.
        HRESULT hr = CheckUploadNames(bstrLocalFileName, bstrRemoteFileName, pnRes);
        if (FAILED(hr))
            return hr;
        return Command(pnRes, [&] {
            // The two names take different conversions: LocalName for the path on this machine,
            // RemoteCodePage for the server's. Uploads pass the local name first, downloads the
            // remote one.
            CTextArg local = LocalName(bstrLocalFileName), remote(bstrRemoteFileName, RemoteCodePage());
            return m_ftp.PutFile(local, remote, pnRes);
        });
    });
}

STDMETHODIMP CFtpClient::GetFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes)
{
    return Guarded([&] {
        HRESULT hr = CheckDownloadNames(bstrRemoteFileName, bstrLocalFileName, pnRes);
        if (FAILED(hr))
            return hr;
        return Command(pnRes, [&] {
            CTextArg remote(bstrRemoteFileName, RemoteCodePage()), local = LocalName(bstrLocalFileName);
            return m_ftp.GetFile(remote, local, pnRes);
        });
    });
}

STDMETHODIMP CFtpClient::GetFileSimple(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes)
{
    return Guarded([&] {
        // Same checks and conversions as GetFile; only the engine call differs.
        HRESULT hr = CheckDownloadNames(bstrRemoteFileName, bstrLocalFileName, pnRes);
        if (FAILED(hr))
            return hr;
        return Command(pnRes, [&] {
            CTextArg remote(bstrRemoteFileName, RemoteCodePage()), local = LocalName(bstrLocalFileName);
            return m_ftp.GetFileSimple(remote, local, pnRes);
        });
    });
}

STDMETHODIMP CFtpClient::GetTransferStatus(unsigned int* dwAmountTransferred, unsigned int* dwFileSize)
{
    return Guarded([&] {
        // Does not go through Command, which would wait for the command lock and so could not
        // answer while a transfer holds it.
        if (!dwAmountTransferred || !dwFileSize)
            return E_POINTER;
        // The percentage goes to the first, the bytes moved so far to the second.
        return Guarded([&] { return m_ftp.GetTransferStatus(dwAmountTransferred, dwFileSize); });
    });
}

STDMETHODIMP CFtpClient::ResumeFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes)
{
    return Guarded([&] {
        HRESULT hr = CheckDownloadNames(bstrRemoteFileName, bstrLocalFileName, pnRes);
        if (FAILED(hr))
            return hr;
        return Command(pnRes, [&] {
            CTextArg remote(bstrRemoteFileName, RemoteCodePage()), local = LocalName(bstrLocalFileName);
            return m_ftp.ResumeFile(remote, local, pnRes);
        });
    });
}

STDMETHODIMP CFtpClient::ResumePutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes)
{
    return Guarded([&] {
        HRESULT hr = CheckUploadNames(bstrLocalFileName, bstrRemoteFileName, pnRes);
        if (FAILED(hr))
            return hr;
        return Command(pnRes, [&] {
            CTextArg local = LocalName(bstrLocalFileName), remote(bstrRemoteFileName, RemoteCodePage());
            return m_ftp.ResumePutFile(local, remote, pnRes);
        });
    });
}

STDMETHODIMP CFtpClient::GetTransferStatus64(double* pdBytesDone, double* pdBytesTotal, LONG* pnPercent)
{
    return Guarded([&] {
        if (!pdBytesDone || !pdBytesTotal || !pnPercent)
            return E_POINTER;
        return Guarded([&] {
            // The engine fills locals, and the caller's three variables are written together, on
            // S_OK only.
            std::uint64_t qwDone = 0, qwTotal = 0;
            std::uint32_t dwPercent = 0;
            HRESULT hr = m_ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent);
            // A percentage above 0x7FFFFFFF would turn negative as a LONG, so it is capped:
            // 4,294,967,295 is handed out as 2,147,483,647.
            if (hr == S_OK) {
                *pdBytesDone = static_cast<double>(qwDone);
                *pdBytesTotal = static_cast<double>(qwTotal);
                *pnPercent = dwPercent > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(dwPercent);
            }
            return hr;
        });
    });
}

STDMETHODIMP CFtpClient::Abort(int* pnRes)
{
    return Guarded([&] {
        if (!pnRes)
            return E_POINTER;
        // Only signals the running transfer; pnRes is neither read nor written.
        // An operation started by a Start method also stops at its next step if
        // it has not begun its transfer yet; a folder run lets its running
        // transfers end and starts nothing more.
        {
            // Makes the busy test and the stop request one step towards other holders of
            // m_csAsync, so the flag is not raised for an operation they have marked as finished
            // in between.
            std::lock_guard<std::mutex> lock(m_csAsync);
            if (m_bAsyncBusy.load())
                m_bAsyncStop.store(true);
        }
        // The lock is already released here. When a folder run has been cancelled the engine's
        // Abort is not called, which is what lets the run's current transfers finish.
        return CancelFolderRun() ? S_OK : m_ftp.Abort(pnRes);
    });
}

STDMETHODIMP CFtpClient::SetDataTransferMode(LONG usePassiveMode)
{
    return Guarded([&] {
        return Guarded([&] { return m_ftp.SetDataTransferMode(usePassiveMode); });
    });
}

// ---- Events ------------------------------------------------------------------

STDMETHODIMP CFtpClient::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    return Guarded([&] {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        return Guarded([&] {
            std::vector<IConnectionPoint*> points = {&m_eventPoint};
            // The list holds a counted reference. It is added after the vector has been built, so
            // a failed allocation there leaves no reference behind.
            m_eventPoint.AddRef();
            return CSnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>::Create(IID_IEnumConnectionPoints,
                                                                                   std::move(points), 0, ppEnum);
        });
    });
}

STDMETHODIMP CFtpClient::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    return Guarded([&] {
        if (!ppCP)
            return E_POINTER;
        *ppCP = nullptr;
        // The object has a single event interface; a request for another one leaves *ppCP null.
        if (!IsEqualIID(riid, DIID__IFtpClientEvents))
            return CONNECT_E_NOCONNECTION;
        // The caller owns the returned pointer and will release it, so it must be counted first.
        m_eventPoint.AddRef();
        *ppCP = &m_eventPoint;
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::GetClassInfo(ITypeInfo** ppTI)
{
    return Guarded([&] {
        if (!ppTI)
            return E_POINTER;
        *ppTI = nullptr;
        return GetFtpClientClassInfo(ppTI);
    });
}

STDMETHODIMP CFtpClient::GetGUID(DWORD dwGuidKind, GUID* pGUID)
{
    return Guarded([&] {
        if (!pGUID)
            return E_POINTER;
        // Only the default event interface can be asked for. For another kind the output is
        // cleared, so the caller does not read leftovers.
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *pGUID = GUID();
            return E_INVALIDARG;
        }
        *pGUID = DIID__IFtpClientEvents;
        return S_OK;
    });
}

// ---- Error information -----------------------------------------------------

STDMETHODIMP CFtpClient::InterfaceSupportsErrorInfo(REFIID riid)
{
    // S_FALSE is a success code too, so a caller has to compare with S_OK instead of testing for
    // failure.
    return InterfaceHasErrorInfo(riid) ? S_OK : S_FALSE;
}

// Both causes return the same code; the note alone tells the host whether to leave its event
// handler or to wait for the started operation.
HRESULT CFtpClient::RefuseBusy(bool bDelivering)
{
    CFtpFailureFrame::Note(FTP_E_BUSY, bDelivering ? "an event of this object is being handled: no command can be sent "
                                                     "until it returns"
                                                   : "an operation started by a Start method is under way: no command "
                                                     "can be sent until it completes");
    return FTP_E_BUSY;
}

// ---- Properties --------------------------------------------------------------

STDMETHODIMP CFtpClient::get_Passive(VARIANT_BOOL* pbPassive)
{
    return Guarded([&] {
        // The getter hands out VARIANT_TRUE, which is -1, and not C++'s 1: in Visual Basic, Not 1
        // is -2 and would still count as true.
        if (!pbPassive)
            return E_POINTER;
        *pbPassive = m_ftp.IsPassive() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::put_Passive(VARIANT_BOOL bPassive)
{
    return Guarded([&] {
        // Any true value means passive, as SetDataTransferMode takes any nonzero one.
        return SetDataTransferMode(bPassive != VARIANT_FALSE ? 1 : 0);
    });
}

STDMETHODIMP CFtpClient::get_PreserveTime(VARIANT_BOOL* pbPreserve)
{
    return Guarded([&] {
        if (!pbPreserve)
            return E_POINTER;
        *pbPreserve = m_ftp.GetPreserveTime() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::put_PreserveTime(VARIANT_BOOL bPreserve)
{
    return Guarded([&] {
        // Compared with VARIANT_FALSE, so a host that passes 1 instead of VARIANT_TRUE also
        // switches the setting on.
        m_ftp.SetPreserveTime(bPreserve != VARIANT_FALSE);
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::get_Timeout(LONG* pnSeconds)
{
    return Guarded([&] {
        if (!pnSeconds)
            return E_POINTER;
        *pnSeconds = m_ftp.GetTimeout();
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::put_Timeout(LONG nSeconds)
{
    return Guarded([&] {
        // Out of range: E_INVALIDARG, and the bound stays.
        return m_ftp.SetTimeout(nSeconds);
    });
}

STDMETHODIMP CFtpClient::get_LastReplyText(BSTR* pbstrText)
{
    return Guarded([&] {
        if (!pbstrText)
            return E_POINTER;
        return Guarded([&] {
            *pbstrText = NarrowToBstr(m_ftp.LastReplyText().c_str(), RemoteCodePage());
            // Here a null string means a failed conversion and is reported as such, unlike in
            // HandOutText, which passes null on with the engine's result.
            return *pbstrText ? S_OK : E_OUTOFMEMORY;
        });
    });
}

STDMETHODIMP CFtpClient::get_LogFile(BSTR* pbstrPath)
{
    return Guarded([&] {
        if (!pbstrPath)
            return E_POINTER;
        // The path is converted from the local path code page and not from that of the connection,
        // since it names a file on this machine.
        return Guarded([&] {
            *pbstrPath = NarrowToBstr(m_ftp.LogFile().c_str(), plat::ECodePage::LocalPath);
            return *pbstrPath ? S_OK : E_OUTOFMEMORY;
        });
    });
}

STDMETHODIMP CFtpClient::put_LogFile(BSTR bstrPath)
{
    // The engine's own result goes back to the host. The converted path is a temporary that lasts
    // just until SetLogFile returns.
    return Guarded([&] {
        // An empty path stops the log.
        return Guarded([&] { return m_ftp.SetLogFile(LocalName(bstrPath)); });
    });
}
