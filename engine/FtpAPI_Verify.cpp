// Verified transfers: the local file's hash, made while the bytes move,
// compared with the server's hash of the remote file; its SIZE where the
// server gives no hash.
#include <cstring>

#include "FtpAPI.h"

using ftphash::EHashAlg;
using plat::CScopedLock;

bool CFtpAPI::PreferredHashAlgorithm(EHashAlg* pe)
{
    CScopedLock lock(m_csCommand);
    // As GetFileHash searches: where HASH is listed its list is the offer,
    // else each X command not refused yet.
    const bool bHashListed = m_nHashOffered != 0 && (m_nHashRefusedSet & kHashRefused) == 0;
    for (EHashAlg e : ftphash::kStrongestFirst) {
        if (bHashListed ? HashOffers(e) : (m_nHashRefusedSet & ftphash::HashAlgBit(e)) == 0) {
            *pe = e;
            return true;
        }
    }
    return false;
}

void CFtpAPI::BeginHashAlong(ftphash::CFileHasher& along)
{
    EHashAlg e = EHashAlg::Sha256;
    if (PreferredHashAlgorithm(&e))
        along.Begin(e);
}

HRESULT CFtpAPI::HashFilePart(plat::CLocalFile& file, std::uint64_t qwLength, ftphash::CFileHasher& along)
{
    char* const pBuffer = along.IsActive() ? ReceiveBuffer() : nullptr;
    if (pBuffer && file.Seek(0)) {
        std::uint64_t qwDone = 0;
        while (qwDone < qwLength && along.IsActive()) {
            const std::uint64_t qwLeft = qwLength - qwDone;
            const std::uint32_t nWant = qwLeft < static_cast<std::uint64_t>(kReceiveSize)
                                            ? static_cast<std::uint32_t>(qwLeft)
                                            : static_cast<std::uint32_t>(kReceiveSize);
            std::uint32_t nRead = 0;
            if (!file.Read(pBuffer, nWant, &nRead) || nRead == 0)
                break;
            along.Feed(qwDone, pBuffer, nRead);
            qwDone += nRead;
            // A large part takes a while: an abort ends it.
            if (m_hAbortEvent.IsSet())
                return FTP_E_TRANSFER_ABORTED;
        }
    }
    if (along.Length() != qwLength)
        along.Stop();  // the part could not be read whole
    return file.Seek(qwLength) ? S_OK : FTP_E_LOCAL_OPEN_FAILED;
}

bool CFtpAPI::LocalHashOf(plat::CLocalFile& file, std::uint64_t qwSize, EHashAlg e, ftphash::CFileHasher& along,
                          std::string* pstrHex)
{
    if (along.IsActive() && along.Algorithm() == e && along.Length() == qwSize)
        return along.Finish(pstrHex);
    // Another algorithm than the one hashed along (the server refused that
    // one): the file once more, from its start.
    ftphash::CFileHasher again;
    if (!again.Begin(e) || HashFilePart(file, qwSize, again) != S_OK || again.Length() != qwSize)
        return false;
    std::uint64_t qwNow = 0;
    return file.GetSize(&qwNow) && qwNow == qwSize && again.Finish(pstrHex);
}

HRESULT CFtpAPI::VerifyTransfer(const char* pszRemoteFileName, plat::CLocalFile& file, std::uint64_t qwSize,
                                ftphash::CFileHasher& along)
{
    int nRes = 0;  // the transfer's own final code stays in the caller's pnRes
    std::string strServer, strUsed;
    const HRESULT hrHash = GetFileHash(pszRemoteFileName, "", &strServer, &nRes, &strUsed);
    if (hrHash == S_OK) {
        EHashAlg e = EHashAlg::Sha256;
        std::string strLocal;
        if (ftphash::ParseHashAlgName(strUsed.c_str(), &e) && LocalHashOf(file, qwSize, e, along, &strLocal)) {
            if (strLocal == strServer) {
                ReportNote("verified: %s %s", strUsed.c_str(), strLocal.c_str());
                return S_OK;
            }
            ReportNote("verification failed: the server's %s is %s, the local file's %s", strUsed.c_str(),
                       strServer.c_str(), strLocal.c_str());
            return FTP_E_VERIFY_FAILED;
        }
    }
    if (IsConnected() < 0)
        return FTP_E_CONNECTION_LOST;
    // No hash to be had for the file (or none of the local file): its size.
    std::uint64_t qwThere = 0;
    if (AskSize(pszRemoteFileName, &qwThere)) {
        if (qwThere == qwSize) {
            ReportNote("verified by size: %llu bytes", static_cast<unsigned long long>(qwSize));
            return S_OK;
        }
        ReportNote("verification failed: the server's size is %llu bytes, the local file's %llu",
                   static_cast<unsigned long long>(qwThere), static_cast<unsigned long long>(qwSize));
        return FTP_E_VERIFY_FAILED;
    }
    if (IsConnected() < 0)
        return FTP_E_CONNECTION_LOST;
    ReportNote("verification failed: the server gives neither a hash nor the size");
    return FTP_E_VERIFY_FAILED;
}
