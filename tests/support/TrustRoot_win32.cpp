// Puts certificates (PEM files) into the local machine's trusted roots: run
// in the Wine prefix of the tests, so that Schannel's chain checks reach the
// tests' own CA. Adding a certificate that is there already changes nothing.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool DerOf(const std::string& strPem, std::vector<BYTE>* pvb)
{
    DWORD cb = 0;
    if (!CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &cb, nullptr, nullptr))
        return false;
    pvb->resize(cb);
    return CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, pvb->data(), &cb, nullptr, nullptr) &&
           cb == pvb->size();
}

}  // namespace

int main(int argc, char** argv)
{
    HCERTSTORE hRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!hRoot) {
        std::fprintf(stderr, "trust-root: the Root store does not open (%lu)\n", GetLastError());
        return 1;
    }
    int nResult = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string strPem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<BYTE> vbDer;
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "trust-root: %s does not read\n", argv[i]);
            nResult = 1;
        } else if (!DerOf(strPem, &vbDer) ||
                   !CertAddEncodedCertificateToStore(hRoot, X509_ASN_ENCODING, vbDer.data(),
                                                     static_cast<DWORD>(vbDer.size()), CERT_STORE_ADD_USE_EXISTING,
                                                     nullptr)) {
            std::fprintf(stderr, "trust-root: %s was not added (%lu)\n", argv[i], GetLastError());
            nResult = 1;
        }
    }
    CertCloseStore(hRoot, 0);
    return nResult;
}
