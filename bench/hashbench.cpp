// HashLocalFile against sha256sum over the same file, for the README's
// table: the best of RUNS of each, in MiB/s, and whether they agree. The
// file (MIB MiB of a pattern, 1024 unless told) is written first when it is
// not that size; keep it in memory (/dev/shm) to time the hash, not the disk.
// Where the tool cannot be run (under Wine), only HashLocalFile is timed.
//
//   hashbench FILE [MIB] [RUNS] [ALGORITHM]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "FtpAPI.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool EnsureFile(const std::string& strPath, std::uint64_t qwSize)
{
    plat::CLocalFile file;
    std::uint64_t qwHave = 0;
    if (file.OpenForRead(strPath.c_str()) && file.GetSize(&qwHave) && qwHave == qwSize)
        return true;
    if (!file.Create(strPath.c_str()))
        return false;
    const std::uint32_t kBlock = 1024 * 1024;
    std::unique_ptr<char[]> p(new char[kBlock]);
    for (std::uint32_t i = 0; i < kBlock; ++i)
        p[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (std::uint64_t qw = 0; qw < qwSize; qw += kBlock)
        if (!file.Write(p.get(), static_cast<std::uint32_t>(qwSize - qw < kBlock ? qwSize - qw : kBlock)))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hashbench FILE [MIB] [RUNS] [ALGORITHM]\n");
        return 2;
    }
    const std::string strPath = argv[1];
    const std::uint64_t qwMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const int nRuns = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* pszAlgorithm = argc > 4 ? argv[4] : "SHA-256";
    if (!EnsureFile(strPath, qwMiB << 20)) {
        std::fprintf(stderr, "cannot write %s\n", strPath.c_str());
        return 1;
    }
    static const struct {
        const char* pszAlgorithm;
        const char* pszTool;
    } kTools[] = {{"SHA-256", "sha256sum"}, {"SHA-1", "sha1sum"}, {"MD5", "md5sum"}};
    const char* pszTool = nullptr;
    for (const auto& t : kTools)
        if (std::string(t.pszAlgorithm) == pszAlgorithm)
            pszTool = t.pszTool;
    double dOurs = 1e9, dTool = 1e9;
    std::string strOurs, strTool;
    const std::string strSum = strPath + ".sum";
    for (int i = 0; i < nRuns; ++i) {
        auto t = std::chrono::steady_clock::now();
        if (CFtpAPI::HashLocalFile(strPath.c_str(), pszAlgorithm, &strOurs) != S_OK) {
            std::fprintf(stderr, "HashLocalFile failed\n");
            return 1;
        }
        const double d = Seconds(t);
        dOurs = d < dOurs ? d : dOurs;
        if (!pszTool)
            continue;
        t = std::chrono::steady_clock::now();
        if (std::system((std::string(pszTool) + " '" + strPath + "' > '" + strSum + "'").c_str()) != 0) {
            pszTool = nullptr;  // no such tool here (under Wine): our figure alone
            continue;
        }
        const double dT = Seconds(t);
        dTool = dT < dTool ? dT : dTool;
        std::ifstream in(strSum);
        in >> strTool;
        if (strTool.empty())
            pszTool = nullptr;  // Wine's shell ran nothing
    }
    std::remove(strSum.c_str());
    const double dMiB = static_cast<double>(qwMiB);
    std::printf("%s of %llu MiB, best of %d: HashLocalFile %.3f s (%.0f MiB/s)", pszAlgorithm,
                static_cast<unsigned long long>(qwMiB), nRuns, dOurs, dMiB / dOurs);
    if (pszTool)
        std::printf(", %s %.3f s (%.0f MiB/s), speed ratio %.2f, values %s", pszTool, dTool, dMiB / dTool,
                    dTool / dOurs, strOurs == strTool ? "agree" : "DIFFER");
    std::printf("\n");
    return pszTool && strOurs != strTool ? 1 : 0;
}
