// Times a verified download against an unverified one of the same file, and
// the server's own hashing of it, for the README's table. Each round runs
// the three in turn: GetFileHash SHA-256 alone, GetFileSimple, and
// GetFileSimple with VerifyTransfers. Before the first the file's time is
// changed (TOUCH, the server's local path of it), so that a server that
// keeps the digests it made (ProFTPD's mod_digest keeps the one it computes
// while it sends a file) hashes it afresh; the verified download's check
// then finds that digest kept, as after a send. With "fresh" the time
// changes before the verified download too, and its check hashes afresh.
// The password comes from FTPBENCH_PASSWORD. It prints each figure's median.
//
//   verifybench HOST:PORT USER REMOTE LOCAL TOUCH [RUNS] [fresh]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FtpAPI.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A new modification time for the server's file: the present second, once
// it is not the last one given (the server keeps no digest for a file whose
// time is far from the present).
void Touch(const char* pszPath, std::int64_t& llLastSecond)
{
    while (NowSeconds() == llLastSecond)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    llLastSecond = NowSeconds();
    plat::SetLocalFileTime(pszPath, llLastSecond * 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: verifybench HOST:PORT USER REMOTE LOCAL TOUCH [RUNS] [fresh]\n");
        return 2;
    }
    const char* pszPassword = std::getenv("FTPBENCH_PASSWORD");
    const char* pszTouch = argv[5];
    const int nRuns = argc > 6 ? std::atoi(argv[6]) : 5;
    const bool bFresh = argc > 7 && std::string(argv[7]) == "fresh";
    std::int64_t llMs = 0;  // the last second given to the file
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    ftp.SetTimeout(120);
    if (ftp.Connect(argv[1], &nRes) != S_OK || ftp.Login(argv[2], pszPassword ? pszPassword : "", &nRes) != S_OK) {
        std::fprintf(stderr, "cannot connect and log in: %d\n", nRes);
        return 1;
    }
    std::vector<double> plain, verified, hashed;
    std::string strHex;
    for (int i = 0; i < nRuns; ++i) {
        // The server's own hashing, afresh; the digest it keeps then serves
        // the check of a download that follows unless the time changes again.
        Touch(pszTouch, llMs);
        auto t = std::chrono::steady_clock::now();
        const HRESULT hrHash = ftp.GetFileHash(argv[3], "SHA-256", &strHex, &nRes);
        hashed.push_back(Seconds(t));
        ftp.SetVerifyTransfers(false);
        t = std::chrono::steady_clock::now();
        HRESULT hr = ftp.GetFileSimple(argv[3], argv[4], &nRes);
        plain.push_back(Seconds(t));
        if (bFresh)
            Touch(pszTouch, llMs);
        ftp.SetVerifyTransfers(true);
        t = std::chrono::steady_clock::now();
        const HRESULT hrVerified = ftp.GetFileSimple(argv[3], argv[4], &nRes);
        verified.push_back(Seconds(t));
        if (hr != S_OK || hrVerified != S_OK || hrHash != S_OK) {
            std::fprintf(stderr, "round %d failed: 0x%08lX 0x%08lX 0x%08lX\n", i, static_cast<unsigned long>(hr),
                         static_cast<unsigned long>(hrVerified), static_cast<unsigned long>(hrHash));
            return 1;
        }
    }
    ftp.Disconnect();
    const double dPlain = Median(plain), dVerified = Median(verified), dHash = Median(hashed);
    const double dCost = dVerified - dPlain;
    std::printf("medians of %d rounds: download %.3f s, verified %.3f s, the server's SHA-256 %.3f s; "
                "verification costs %.3f s, %.2f x the server's hashing\n",
                nRuns, dPlain, dVerified, dHash, dCost, dHash > 0 ? dCost / dHash : 0.0);
    return 0;
}
