// What the tests read of the process from the system, on Windows.
#include <windows.h>
#include <psapi.h>

#include "EngineTestUtil.h"

int OpenDescriptors()
{
    DWORD dwCount = 0;
    // Wine answers 0 whatever is open: that is no count.
    if (!GetProcessHandleCount(GetCurrentProcess(), &dwCount) || dwCount == 0)
        return -1;
    return static_cast<int>(dwCount);
}

std::uint64_t ResidentBytes()
{
    PROCESS_MEMORY_COUNTERS pmc;
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? pmc.WorkingSetSize : 0;
}

// The Windows TLS backend trusts what the system's root store holds; the
// test CA is put there by the backend's own test set-up.
void TrustTestCa(const std::string&) {}
