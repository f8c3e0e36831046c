// Times one transfer or listing through the engine, for the benchmarks:
// prints the seconds and the throughput. The password comes from
// FTPBENCH_PASSWORD.
//
//   ftpbench HOST:PORT USER get|put REMOTE LOCAL [--active] [--observer]
//   ftpbench HOST:PORT USER list REMOTE - [--active] [--observer]
// --observer: an observer that does nothing listens, to measure what
// listening costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FtpAPI.h"

namespace {

class CIdleObserver : public IFtpObserver {
public:
    void OnCommandSent(const char*) override {}
    void OnReplyReceived(int, const char*, std::size_t) override {}
    bool OnProgress(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    void OnNote(const char*) override {}
};

bool HasOption(int argc, char** argv, const char* pszOption)
{
    for (int i = 6; i < argc; ++i)
        if (std::strcmp(argv[i], pszOption) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: ftpbench HOST:PORT USER get|put|list REMOTE LOCAL [--active]\n");
        return 2;
    }
    const char* pszPassword = std::getenv("FTPBENCH_PASSWORD");
    const bool bGet = std::strcmp(argv[3], "get") == 0, bList = std::strcmp(argv[3], "list") == 0;
    const bool bActive = HasOption(argc, argv, "--active");
    CFtpAPI ftp;
    CIdleObserver observer;
    if (HasOption(argc, argv, "--observer"))
        ftp.SetObserver(&observer);
    int nRes = 0;
    ftp.SetDataTransferMode(bActive ? 0 : 1);
    if (ftp.Connect(argv[1], &nRes) != S_OK || ftp.Login(argv[2], pszPassword ? pszPassword : "", &nRes) != S_OK) {
        std::fprintf(stderr, "ftpbench: cannot log in (%d)\n", nRes);
        return 1;
    }
    auto tStart = std::chrono::steady_clock::now();
    HRESULT hr;
    std::uint32_t dwPercent = 0, dwBytes = 0;
    if (bList) {
        char* pszList = nullptr;
        hr = ftp.GetFileList(argv[4], &pszList, &nRes);
        dwBytes = pszList ? static_cast<std::uint32_t>(std::strlen(pszList)) : 0;
        delete[] pszList;
    } else {
        hr = bGet ? ftp.GetFileSimple(argv[4], argv[5], &nRes) : ftp.PutFile(argv[5], argv[4], &nRes);
        ftp.GetTransferStatus(&dwPercent, &dwBytes);
    }
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    ftp.Disconnect();
    if (hr != S_OK) {
        std::fprintf(stderr, "ftpbench: transfer failed: %s (%d)\n", FtpResultName(hr) ? FtpResultName(hr) : "?", nRes);
        return 1;
    }
    std::printf("%.6f seconds %.1f MB/s\n", dSeconds, dwBytes / dSeconds / 1e6);
    return 0;
}
