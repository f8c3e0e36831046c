// Times one transfer or listing through the engine, for the benchmarks:
// prints the seconds and the throughput. The password comes from
// FTPBENCH_PASSWORD.
//
//   ftpbench HOST:PORT USER get|put REMOTE LOCAL [--active] [--observer]
//   ftpbench HOST:PORT USER list REMOTE - [--active] [--observer]
//   ftpbench HOST:PORT USER gets REMOTE LOCAL [--count N] [--steps]
// --observer: an observer that does nothing listens, to measure what
// listening costs.
// gets: N GetFile calls (default 41) of the same file in one session; prints
// the median time of one GetFile after the first. --steps: an observer
// stamps each command, reply and note, and the median time between
// successive stamps is printed, step by step (the stamping costs a little).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FtpAPI.h"

namespace {

class CIdleObserver : public IFtpObserver {
public:
    void OnCommandSent(const char*) override {}
    void OnReplyReceived(int, const char*, std::size_t) override {}
    bool OnProgress(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    void OnNote(const char*) override {}
};

typedef std::chrono::steady_clock Clock;

// Stamps every event of one GetFile with its time and a short name.
class CStampObserver : public IFtpObserver {
public:
    struct SStamp {
        std::string strName;
        Clock::time_point t;
    };
    std::vector<SStamp> m_stamps;

    void Stamp(const std::string& strName) { m_stamps.push_back({strName, Clock::now()}); }
    void OnCommandSent(const char* pszLine) override { Stamp(std::string("> ") + Word(pszLine)); }
    void OnReplyReceived(int nCode, const char*, std::size_t) override { Stamp("< " + std::to_string(nCode)); }
    bool OnProgress(std::uint64_t qwDone, std::uint64_t, std::uint32_t) override
    {
        Stamp(qwDone == 0 ? "data: first progress" : "data: progress " + std::to_string(qwDone));
        return false;
    }
    void OnNote(const char* pszLine) override { Stamp("* " + Word(pszLine, 2)); }

private:
    // The first nWords words of a line: no arguments, no port numbers.
    static std::string Word(const char* psz, int nWords = 1)
    {
        const char* p = psz;
        for (int n = 0; *p && n < nWords; ++n) {
            while (*p == ' ')
                ++p;
            while (*p && *p != ' ')
                ++p;
        }
        return std::string(psz, p);
    }
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool HasOption(int argc, char** argv, const char* pszOption)
{
    for (int i = 6; i < argc; ++i)
        if (std::strcmp(argv[i], pszOption) == 0)
            return true;
    return false;
}

int IntOption(int argc, char** argv, const char* pszOption, int nDefault)
{
    for (int i = 6; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], pszOption) == 0)
            return std::atoi(argv[i + 1]);
    return nDefault;
}

// Repeated GetFile calls in one session: the median of one call after the
// first, and with bSteps the median of each step between stamps.
int RunGets(CFtpAPI& ftp, const char* pszRemote, const char* pszLocal, int nCount, bool bSteps)
{
    CStampObserver stamps;
    if (bSteps)
        ftp.SetObserver(&stamps);
    std::vector<double> calls;
    std::vector<std::string> names;  // the stamps of the second call, in order
    std::vector<std::vector<double>> steps;
    for (int i = 0; i < nCount; ++i) {
        int nRes = 0;
        stamps.m_stamps.clear();
        stamps.Stamp("GetFile called");
        const Clock::time_point t0 = Clock::now();
        const HRESULT hr = ftp.GetFile(pszRemote, pszLocal, &nRes);
        const Clock::time_point t1 = Clock::now();
        stamps.Stamp("GetFile returned");
        if (hr != S_OK) {
            std::fprintf(stderr, "ftpbench: GetFile failed: %s (%d)\n", FtpResultName(hr) ? FtpResultName(hr) : "?",
                         nRes);
            return 1;
        }
        if (i == 0)
            continue;  // the first call sets up what the others reuse
        calls.push_back(Ms(t1 - t0));
        const std::vector<CStampObserver::SStamp>& s = stamps.m_stamps;
        if (names.empty()) {
            for (const auto& stamp : s)
                names.push_back(stamp.strName);
            steps.assign(s.size(), std::vector<double>());
        }
        // Only calls whose steps are those of the first one counted.
        bool bSame = s.size() == names.size();
        for (std::size_t k = 0; bSame && k < s.size(); ++k)
            bSame = s[k].strName == names[k];
        for (std::size_t k = 1; bSame && k < s.size(); ++k)
            steps[k].push_back(Ms(s[k].t - s[k - 1].t));
    }
    ftp.SetObserver(nullptr);
    std::printf("%.3f ms per GetFile (median of %d after the first)\n", Median(calls), nCount - 1);
    if (bSteps)
        for (std::size_t k = 1; k < names.size(); ++k)
            std::printf("  %8.3f ms  %s -> %s\n", Median(steps[k]), names[k - 1].c_str(), names[k].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: ftpbench HOST:PORT USER get|put|list|gets REMOTE LOCAL [--active] [--count N] [--steps]\n");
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
    if (std::strcmp(argv[3], "gets") == 0) {
        const int r = RunGets(ftp, argv[4], argv[5], IntOption(argc, argv, "--count", 41), HasOption(argc, argv, "--steps"));
        ftp.Disconnect();
        return r;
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
