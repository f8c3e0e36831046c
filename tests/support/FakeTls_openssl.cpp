// The fake server's TLS natively: OpenSSL over the blocking socket, one
// context and one self-signed certificate for the whole process.
#include "FakeTls.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

struct SServerContext {
    SSL_CTX* pCtx = nullptr;
    std::string strPin;
};

SServerContext MakeContext()
{
    SServerContext c;
    EVP_PKEY* pKey = EVP_RSA_gen(2048);
    X509* pCert = X509_new();
    SSL_CTX* pCtx = SSL_CTX_new(TLS_server_method());
    if (pKey && pCert && pCtx) {
        ASN1_INTEGER_set(X509_get_serialNumber(pCert), 1);
        X509_gmtime_adj(X509_getm_notBefore(pCert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(pCert), 30L * 24 * 3600);
        X509_set_pubkey(pCert, pKey);
        X509_NAME* pName = X509_get_subject_name(pCert);
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fake server"),
                                   -1, -1, 0);
        X509_set_issuer_name(pCert, pName);
        unsigned char ab[32];
        unsigned n = 0;
        if (X509_sign(pCert, pKey, EVP_sha256()) && SSL_CTX_use_certificate(pCtx, pCert) == 1 &&
            SSL_CTX_use_PrivateKey(pCtx, pKey) == 1 && X509_digest(pCert, EVP_sha256(), ab, &n) == 1) {
            static const char kHex[] = "0123456789ABCDEF";
            c.strPin = "SHA256:";
            for (unsigned i = 0; i < n; ++i) {
                c.strPin += kHex[ab[i] >> 4];
                c.strPin += kHex[ab[i] & 15];
            }
            const unsigned char kContext[] = "fake";
            SSL_CTX_set_session_id_context(pCtx, kContext, sizeof kContext);
            c.pCtx = pCtx;
            pCtx = nullptr;
        }
    }
    SSL_CTX_free(pCtx);
    X509_free(pCert);
    EVP_PKEY_free(pKey);
    return c;
}

const SServerContext& Context()
{
    static const SServerContext c = MakeContext();
    return c;
}

void SetReceiveTimeout(FTPSOCKET s, unsigned nMs)
{
    timeval tv;
    tv.tv_sec = nMs / 1000;
    tv.tv_usec = (nMs % 1000) * 1000;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

class COpenSslTls : public CFakeTls {
public:
    explicit COpenSslTls(SSL* pSsl) : m_pSsl(pSsl) {}
    ~COpenSslTls() override { SSL_free(m_pSsl); }
    int Send(const void* pData, int nLength) override { return SSL_write(m_pSsl, pData, nLength); }
    int Recv(void* pData, int nLength) override
    {
        const int r = SSL_read(m_pSsl, pData, nLength);
        return r > 0 ? r : SSL_get_error(m_pSsl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    bool Pending() const override { return SSL_pending(m_pSsl) > 0; }
    void Shutdown() override { SSL_shutdown(m_pSsl); }
    bool Renegotiate() override { return SSL_renegotiate(m_pSsl) == 1 && SSL_do_handshake(m_pSsl) == 1; }

private:
    SSL* m_pSsl;
};

}  // namespace

bool CFakeTls::Available() { return Context().pCtx != nullptr; }

std::string CFakeTls::Pin() { return Context().strPin; }

std::unique_ptr<CFakeTls> CFakeTls::Accept(FTPSOCKET s, unsigned nTimeoutMs, bool bTls12, bool bResumes)
{
    if (!Available())
        return nullptr;
    // OpenSSL writes without MSG_NOSIGNAL: a client that has gone must not
    // end the test process. Blocked on the fake server's thread only.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    SSL* pSsl = SSL_new(Context().pCtx);
    if (!pSsl)
        return nullptr;
    if (bTls12 && SSL_set_max_proto_version(pSsl, TLS1_2_VERSION) != 1) {
        SSL_free(pSsl);
        return nullptr;
    }
    // A session is resumed only within the context it was made in.
    static const unsigned char kFresh[] = "fresh";
    if (!bResumes && SSL_set_session_id_context(pSsl, kFresh, sizeof kFresh) != 1) {
        SSL_free(pSsl);
        return nullptr;
    }
    SetReceiveTimeout(s, nTimeoutMs);
    if (SSL_set_fd(pSsl, static_cast<int>(s)) != 1 || SSL_accept(pSsl) != 1) {
        SSL_free(pSsl);
        return nullptr;
    }
    SetReceiveTimeout(s, 30000);  // a bound on every later read, as the tests' own waits
    return std::unique_ptr<CFakeTls>(new COpenSslTls(pSsl));
}
