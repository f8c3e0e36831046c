// Remote listings (LIST over a data connection) and the queries built on them.
#include <cstdio>
#include <cstring>
#include <memory>

#include "FtpAPI.h"
#include "FtpFailure.h"
#include "FtpGrowBuffer.h"
#include "FtpParse.h"

using plat::CScopedLock;

namespace {

// The same limit serves MLSD and MLST, whose words with their blank are five characters long as
// well: 5 + 292 = 297.
constexpr std::size_t kMaxListArg = 292;  // "LIST " + path in the 297 characters of a line
constexpr int kTypeAscii = 1;
// The least room a listing's receive gets in the listing's own buffer.
constexpr std::size_t kListingRoom = 65536;

}  // namespace

// On S_OK the list is an array the caller owns and must free with delete[], as IfFileExist does
// through its unique_ptr.
HRESULT CFtpAPI::GetFileList(const char* pszPath, char** ppszList, int* pnRes)
{
    return ReceiveListing("LIST ", pszPath, ppszList, pnRes);
}

HRESULT CFtpAPI::GetMachineList(const char* pszPath, char** ppszList, int* pnRes)
{
    // Without a path, MLSD alone: a trailing blank could be read as a name.
    return ReceiveListing(*pszPath ? "MLSD " : "MLSD", pszPath, ppszList, pnRes);
}

// The shared body of LIST and MLSD. Both outputs are cleared before the first check, so a failure
// leaves a null list and nothing to free.
HRESULT CFtpAPI::ReceiveListing(const char* pszWord, const char* pszPath, char** ppszList, int* pnRes)
{
    *pnRes = 0;
    *ppszList = nullptr;
    // Read once, so that the mode checked below is also the mode of each attempt, even if the
    // setting changes meanwhile.
    const bool bPassive = m_bPassiveMode.load(std::memory_order_relaxed) != 0;
    if (CheckArgument(pszPath, false, kMaxListArg, "path") < 0)
        return E_INVALIDARG;
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    // Callers such as IfFileExist already hold this lock when they get here, so it has to allow a
    // second entry by the same thread.
    CScopedLock lock(m_csCommand);
    if (const HRESULT hrMode = CheckDataMode(bPassive); hrMode != S_OK)
        return hrMode;
    // While a size query is running the event is left alone: clearing it would lose an abort that
    // QuerySize still has to see. Otherwise an abort left from earlier would end this listing
    // after its first block.
    if (m_nSizeQueries == 0)
        m_hAbortEvent.Reset();
    // The channel and the buffer are local to ReceiveListingOnce, so a repeated attempt starts
    // without text from the one before.
    return RetryRefusedSession(
        [&](bool) { return ReceiveListingOnce(bPassive, pszWord, pszPath, ppszList, pnRes); }, pnRes);
}

// One attempt: open the data connection, read until it ends, close it, then finish the exchange on
// the control connection. The list is handed over only when all of that succeeded, so a partial
// listing never reaches the caller.
HRESULT CFtpAPI::ReceiveListingOnce(bool bPassive, const char* pszWord, const char* pszPath, char** ppszList,
                                    int* pnRes)
{
    CFtpChannel data;
    HRESULT hr = OpenTransfer(bPassive, kTypeAscii, pszWord, pszPath, data, pnRes);
    if (hr != S_OK)
        return hr;

    // Received in place, each receive as large as what the socket holds (as
    // a download's): in 4 KiB receives, each after a wait, 100,000 entries
    // cost 13,000 round trips to the Wine server.
    CGrowBuffer text;
    const bool bTimed = data.SetReceiveTimeout(WaitMs());
    bool bAborted = false, bOutOfMemory = false;
    int n = 0;
    do {
        std::size_t nRoom = 0;
        char* pRoom = text.Room(kListingRoom, &nRoom);
        if (!pRoom) {
            bOutOfMemory = true;
            break;
        }
        // Takes the smaller of the free room and kReceiveSize, which also keeps the count within
        // an int.
        const int nTake = nRoom < static_cast<std::size_t>(kReceiveSize) ? static_cast<int>(nRoom) : kReceiveSize;
        n = ReceiveBlock(data, pRoom, nTake, bTimed);
        if (n > 0)
            text.Commit(static_cast<std::size_t>(n));
        // Tested after every receive, also one that failed, so that a receive broken off by an
        // abort is reported as the abort and not as a broken connection.
        if (m_hAbortEvent.IsSet()) {
            bAborted = true;
            break;
        }
    } while (n > 0);
    // After a failed receive there is no TLS closing to wait for, unless the loop was left by an
    // abort.
    if (n >= 0 || bAborted)
        data.EndTls(WaitMs());  // see PutFile
    // Asked before Close, while the channel still has the state of its last receive.
    const bool bEndedShort = n < 0 && data.EndedShort();
    data.Close();

    // Runs however the loop ended, even without memory or after a broken receive, so that the
    // control connection is done with this transfer before an error goes back. Its own failure
    // takes precedence over those two.
    hr = EndTransfer(bAborted, S_OK, pnRes);
    if (hr != S_OK)
        return hr;
    if (bOutOfMemory)
        return E_OUTOFMEMORY;
    // Data that stops without TLS close_notify could have been cut anywhere, so it gets a result
    // of its own, which ListingOfName passes on unchanged.
    if (n < 0) {
        if (bEndedShort)
            CFtpFailureFrame::Note(FTP_E_TRANSFER_INCOMPLETE,
                                   "the listing's data connection ended without TLS close_notify: it may be cut short");
        else
            CFtpFailureFrame::NoteFormat(E_FAIL, "the listing's data connection broke, or brought nothing for %s",
                                         TimeoutText().c_str());
        return bEndedShort ? FTP_E_TRANSFER_INCOMPLETE : E_FAIL;
    }
    char* pszList = text.MakeText();
    if (!pszList)
        return E_OUTOFMEMORY;
    *ppszList = pszList;
    return S_OK;
}

// The entry comes inside the reply on the control connection, so no data connection is opened and
// the abort event is not touched.
HRESULT CFtpAPI::GetMachineEntry(const char* pszPath, std::string* pstrEntry, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszPath, false, kMaxListArg) < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    char acLine[kCommandLineSize];
    // Without a path the format has no conversion, and printf ignores the extra argument.
    std::snprintf(acLine, sizeof acLine, *pszPath ? "MLST %s" : "MLST", pszPath);
    std::string strReply;
    const HRESULT hr = ExchangeWhole(acLine, &strReply, pnRes);
    if (hr < 0)
        return hr;
    if (*pnRes != 250)
        return MapReplyCode(*pnRes);
    // The entry is the one line that begins with a blank.
    const std::size_t nStart = strReply.find("\n ");
    if (nStart == std::string::npos)
        return FTP_E_UNEXPECTED_REPLY;
    // In "250-Start\r\n type=file; a.txt\r\n250 End" the search stops at the first line feed;
    // adding 2 skips it and the blank, and the entry "type=file; a.txt" ends before the next CR.
    // Without a line end it runs to the end of the reply.
    const std::size_t nEnd = strReply.find_first_of("\r\n", nStart + 2);
    *pstrEntry = strReply.substr(nStart + 2, nEnd == std::string::npos ? std::string::npos : nEnd - nStart - 2);
    return S_OK;
}

// Existence is judged by LIST alone: any text at all counts as found, and an empty listing as not
// found.
HRESULT CFtpAPI::IfFileExist(const char* pszFileName, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszFileName, true, kMaxListArg, "file name") < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    char* pszList = nullptr;
    HRESULT hr = GetFileList(pszFileName, &pszList, pnRes);
    if (hr < 0)
        return hr;
    std::unique_ptr<char[]> list(pszList);
    return pszList && *pszList ? S_OK : FTP_E_FILE_NOT_FOUND;
}

HRESULT CFtpAPI::GetFileSize(const char* pszFileName, std::uint32_t* pdwFileSize, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszFileName, true, kMaxListArg, "file name") < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    std::unique_ptr<char[]> list;
    // With the test first, the name is listed twice: once to see that it exists and once for its
    // size.
    const HRESULT hr = ListingOfName(pszFileName, true, &list, pnRes);
    if (hr < 0)
        return hr;
    std::uint32_t dwSize = 0;
    if (!ftpparse::ScanListingSize(list.get(), &dwSize))
        return FTP_E_UNEXPECTED_REPLY;
    *pdwFileSize = dwSize;
    return S_OK;
}

// An empty listing has two results: with bTestFirst the test turns it into E_INVALIDARG, without
// it FTP_E_FILE_NOT_FOUND comes back. pList owns the text in either case.
HRESULT CFtpAPI::ListingOfName(const char* pszFileName, bool bTestFirst, std::unique_ptr<char[]>* pList, int* pnRes)
{
    if (bTestFirst) {
        // A name that is not there is an invalid argument; a connection that
        // failed during the test, or a listing cut short, is reported as itself.
        const HRESULT hrExists = IfFileExist(pszFileName, pnRes);
        if (hrExists < 0)
            return IsConnected() < 0 || hrExists == FTP_E_TRANSFER_INCOMPLETE ||
                           hrExists == FTP_E_NOT_SUPPORTED || hrExists == FTP_E_PROXY_FAILED
                       ? hrExists
                       : E_INVALIDARG;
    }
    char* pszList = nullptr;
    const HRESULT hr = GetFileList(pszFileName, &pszList, pnRes);
    if (hr < 0)
        return hr;
    pList->reset(pszList);
    return pszList && *pszList ? S_OK : FTP_E_FILE_NOT_FOUND;
}

HRESULT CFtpAPI::ListedSize(const char* pszFileName, bool bTestFirst, std::uint64_t* pqwSize, int* pnRes)
{
    std::unique_ptr<char[]> list;
    const HRESULT hr = ListingOfName(pszFileName, bTestFirst, &list, pnRes);
    if (hr < 0)
        return hr;
    std::uint64_t qwSize = 0;
    std::uint32_t dwSize = 0;
    // The 64-bit scan goes first; the 32-bit one is tried on listings it cannot read, and its
    // value is widened.
    if (ftpparse::ScanListingSize64(list.get(), &qwSize))
        *pqwSize = qwSize;
    else if (ftpparse::ScanListingSize(list.get(), &dwSize))
        *pqwSize = dwSize;
    else
        return FTP_E_UNEXPECTED_REPLY;
    return S_OK;
}

// Asks SIZE first and lists the name only when that brings no size and the connection still
// stands.
HRESULT CFtpAPI::GetFileSize64(const char* pszFileName, std::uint64_t* pqwFileSize, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszFileName, true, kMaxListArg, "file name") < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    std::uint64_t qwSize = 0;
    // AskSize gives back no reply code, so the 213 of a successful SIZE is filled in by hand.
    if (AskSize(pszFileName, &qwSize)) {
        *pnRes = 213;
        *pqwFileSize = qwSize;
        return S_OK;
    }
    // A server without SIZE (or one that lost the connection over it).
    if (IsConnected() < 0)
        return FTP_E_CONNECTION_LOST;
    return ListedSize(pszFileName, false, pqwFileSize, pnRes);
}

// Returns true only with a size in *pqwSize. On false, *phrListing holds the reason; *pbBySize,
// where wanted, tells whether SIZE or a listing was the source.
bool CFtpAPI::QuerySize(const char* pszRemoteFileName, std::uint64_t* pqwSize, HRESULT* phrListing, bool* pbBySize)
{
    *phrListing = S_OK;
    // Lives to the end of the method, so it covers both the SIZE command and the listing that may
    // follow.
    const CSizeQuery query(*this);
    const bool bBySize = AskSize(pszRemoteFileName, pqwSize);
    if (pbBySize)
        *pbBySize = bBySize;
    if (bBySize)
        return true;
    // The abort is tested before the connection, so that if both apply the caller learns of the
    // abort.
    if (m_hAbortEvent.IsSet()) {
        *phrListing = FTP_E_TRANSFER_ABORTED;
        return false;
    }
    if (IsConnected() < 0) {
        *phrListing = FTP_E_CONNECTION_LOST;
        return false;
    }
    int nRes = 0;  // the query's codes never reach the caller's pnRes
    *phrListing = ListedSize(pszRemoteFileName, false, pqwSize, &nRes);
    return *phrListing == S_OK;
}
