// What the tests read of the process from the system, on Windows.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <vector>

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

namespace {

std::vector<BYTE> DerOfPemFile(const std::string& strFile)
{
    std::ifstream in(strFile, std::ios::binary);
    std::string strPem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD cb = 0;
    if (strPem.empty() ||
        !CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &cb, nullptr, nullptr))
        return std::vector<BYTE>();
    std::vector<BYTE> vb(cb);
    if (!CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, vb.data(), &cb, nullptr, nullptr))
        return std::vector<BYTE>();
    vb.resize(cb);
    return vb;
}

}  // namespace

// The Windows TLS backend trusts what the system's root store holds: the test
// CA goes into the local machine's roots of the Wine prefix the tests run in
// (a change for good, and a second time changes nothing).
void TrustTestCa(const std::string& strCaFile)
{
    if (strCaFile.empty())
        return;
    std::vector<BYTE> vbDer = DerOfPemFile(strCaFile);
    const CERT_CONTEXT* pCa =
        vbDer.empty() ? nullptr
                      : CertCreateCertificateContext(X509_ASN_ENCODING, vbDer.data(), static_cast<DWORD>(vbDer.size()));
    if (!pCa)
        return;
    HCERTSTORE hRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    // Test CAs of earlier runs stay: Wine's view of the roots does not keep a
    // deletion made through it, and the chain engine picks the CA that
    // signed the certificate among roots of one name.
    if (hRoot) {
        CertAddCertificateContextToStore(hRoot, pCa, CERT_STORE_ADD_USE_EXISTING, nullptr);
        CertCloseStore(hRoot, 0);
    }
    CertFreeCertificateContext(pCa);
}

bool SetSocketReceiveBuffer(FTPSOCKET s, int nBytes)
{
    return ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBytes),
                        sizeof nBytes) == 0;
}
