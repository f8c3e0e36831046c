// Times what the resume work promises, for the README's table: a download of
// a file whole against ResumeFile of the same file cut at half, and the
// enumeration's work over a folder by LIST against MLSD (the listing, and
// every line parsed into a record with its name in UTF-16, as
// FFirstFile/FNextFile do), and the walk alone over the text fetched. The
// password comes from FTPBENCH_PASSWORD.
//
//   resumebench HOST:PORT USER get REMOTE LOCAL     (seconds whole, seconds resumed from half)
//   resumebench HOST:PORT USER enum FOLDER          (entries and seconds by LIST, then by MLSD)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "FtpAPI.h"
#include "FtpParse.h"
#include "ListRecord.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(); }

// Walks one listing's text as FFirstFile/FNextFile do: every entry read and
// turned into a record, its name converted; the entries found.
long WalkText(const CFtpAPI& ftp, const char* psz, bool bMachine)
{
    const plat::ECodePage cp = ftp.IsUtf8() ? plat::ECodePage::Utf8 : plat::ECodePage::System;
    const plat::SUtcTime now = plat::UtcNow();
    const char* p = psz;
    const char* const pEnd = psz + std::strlen(psz);
    long nEntries = 0;
    for (;;) {
        ftplist::SListEntry entry;
        std::size_t nUsed = 0;
        const ftplist::ERead eRead = bMachine ? ftplist::ReadMlsdEntry(p, pEnd - p, &entry, &nUsed)
                                              : ftplist::ReadListEntry(p, pEnd - p, now, &entry, &nUsed);
        p += nUsed;
        if (eRead == ftplist::ERead::End)
            return nEntries;
        FtpFileAttributes a = {};
        if (eRead == ftplist::ERead::Entry && listrecord::ToRecord(entry, cp, &a))
            ++nEntries;
        SysFreeString(a.bstrFileName);
    }
}

// Fetches and walks one listing; the entries found. *pdWhole: the seconds of
// both; *pdParse: of the walk alone over the text fetched (the best of
// kParseRounds rounds more).
constexpr int kParseRounds = 10;
long Walk(CFtpAPI& ftp, const char* pszFolder, bool bMachine, double* pdWhole, double* pdParse)
{
    const auto tStart = std::chrono::steady_clock::now();
    char* psz = nullptr;
    int nRes = 0;
    HRESULT hr = bMachine ? ftp.GetMachineList(pszFolder, &psz, &nRes) : ftp.GetFileList(pszFolder, &psz, &nRes);
    std::unique_ptr<char[]> text(psz);
    if (hr != S_OK || !psz)
        return -1;
    const long nEntries = WalkText(ftp, psz, bMachine);
    *pdWhole = Seconds(tStart);
    *pdParse = 1e9;
    for (int i = 0; i < kParseRounds; ++i) {
        auto t = std::chrono::steady_clock::now();
        WalkText(ftp, psz, bMachine);
        *pdParse = std::min(*pdParse, Seconds(t));
    }
    return nEntries;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: resumebench HOST:PORT USER get REMOTE LOCAL | enum FOLDER\n");
        return 2;
    }
    const char* pszPassword = std::getenv("FTPBENCH_PASSWORD");
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    if (ftp.Connect(argv[1], &nRes) != S_OK || ftp.Login(argv[2], pszPassword ? pszPassword : "", &nRes) != S_OK) {
        std::fprintf(stderr, "resumebench: cannot log in (%d)\n", nRes);
        return 1;
    }
    if (std::strcmp(argv[3], "enum") == 0) {
        double dList = 0, dListParse = 0, dMlsd = 0, dMlsdParse = 0;
        const long nList = Walk(ftp, argv[4], false, &dList, &dListParse);
        const long nMlsd = ftp.HasMachineListings() ? Walk(ftp, argv[4], true, &dMlsd, &dMlsdParse) : -1;
        std::printf("LIST %ld entries %.4f s (the walk alone %.4f s); MLSD %ld entries %.4f s (the walk alone %.4f s)\n",
                    nList, dList, dListParse, nMlsd, dMlsd, dMlsdParse);
        return 0;
    }
    if (argc < 6)
        return 2;
    const std::string strLocal = argv[5];
    std::remove(strLocal.c_str());
    auto t = std::chrono::steady_clock::now();
    HRESULT hr = ftp.GetFileSimple(argv[4], strLocal.c_str(), &nRes);
    const double dWhole = Seconds(t);
    std::uint64_t qwSize = 0, qwDone = 0, qwTotal = 0;
    std::uint32_t dwPercent = 0;
    plat::CLocalFile file;
    file.OpenForRead(strLocal.c_str());
    file.GetSize(&qwSize);
    file.Close();
    // Cut at half, then resume.
    {
        std::ifstream in(strLocal, std::ios::binary);
        std::string strHalf(static_cast<std::size_t>(qwSize / 2), '\0');
        in.read(&strHalf[0], static_cast<std::streamsize>(strHalf.size()));
        in.close();
        std::ofstream out(strLocal, std::ios::binary | std::ios::trunc);
        out.write(strHalf.data(), static_cast<std::streamsize>(strHalf.size()));
    }
    t = std::chrono::steady_clock::now();
    HRESULT hrResume = ftp.ResumeFile(argv[4], strLocal.c_str(), &nRes);
    const double dResume = Seconds(t);
    ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent);
    std::printf("whole %.4f s (0x%08X); resumed from %llu: %.4f s (0x%08X), %llu of %llu, %u%%\n", dWhole,
                static_cast<unsigned>(hr), static_cast<unsigned long long>(qwSize / 2), dResume,
                static_cast<unsigned>(hrResume), static_cast<unsigned long long>(qwDone),
                static_cast<unsigned long long>(qwTotal), dwPercent);
    ftp.Disconnect();
    return 0;
}
