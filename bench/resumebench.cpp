// Times what the resume work promises, for the README's table: a download of
// a file whole against ResumeFile of the same file cut at half, and the
// enumeration's work over a folder by LIST against MLSD (the listing, its
// UTF-16 text, and every line parsed into a record, as FFirstFile/FNextFile
// do). The password comes from FTPBENCH_PASSWORD.
//
//   resumebench HOST:PORT USER get REMOTE LOCAL     (seconds whole, seconds resumed from half)
//   resumebench HOST:PORT USER enum FOLDER          (entries and seconds by LIST, then by MLSD)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "FtpAPI.h"
#include "FtpParse.h"
#include "ListParser.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(); }

// Fetches, converts and walks one listing; the entries found.
long Walk(CFtpAPI& ftp, const char* pszFolder, bool bMachine)
{
    char* psz = nullptr;
    int nRes = 0;
    HRESULT hr = bMachine ? ftp.GetMachineList(pszFolder, &psz, &nRes) : ftp.GetFileList(pszFolder, &psz, &nRes);
    std::unique_ptr<char[]> text(psz);
    if (hr != S_OK || !psz)
        return -1;
    std::u16string wide;
    plat::NarrowToWide(psz, std::strlen(psz), ftp.IsUtf8() ? plat::ECodePage::Utf8 : plat::ECodePage::System, wide);
    wide.push_back(u'\0');
    OLECHAR* pNext = reinterpret_cast<OLECHAR*>(&wide[0]);
    if (!bMachine && ftpparse::IsListingSummary(pNext))
        listparse::TakeLine(pNext, &pNext);
    long nEntries = 0;
    while (OLECHAR* pLine = listparse::TakeLine(pNext, &pNext)) {
        FtpFileAttributes a = {};
        int nStatus = 0;
        const bool bEntry = bMachine ? listparse::ParseMlsdLine(pLine, &a) : listparse::ParseListLine(pLine, &a, &nStatus) == S_OK;
        if (bEntry)
            ++nEntries;
        SysFreeString(a.bstrFileName);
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
        auto t = std::chrono::steady_clock::now();
        const long nList = Walk(ftp, argv[4], false);
        const double dList = Seconds(t);
        t = std::chrono::steady_clock::now();
        const long nMlsd = ftp.HasMachineListings() ? Walk(ftp, argv[4], true) : -1;
        const double dMlsd = Seconds(t);
        std::printf("LIST %ld entries %.4f s; MLSD %ld entries %.4f s\n", nList, dList, nMlsd, dMlsd);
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
