#include "Password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Console.h"

namespace {

const char kEnvironmentVariable[] = "FTPCLI_PASSWORD";

void WipeBytes(char* p, std::size_t n)
{
    volatile char* pv = p;
    for (std::size_t i = 0; i < n; ++i)
        pv[i] = 0;
}

// A file that is closed when its owner goes.
class CFile {
public:
    // Unbuffered, so that no stdio buffer keeps a copy of what is read.
    explicit CFile(const std::string& strPath) : m_pFile(OpenForReading(strPath)) {}
    ~CFile()
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    std::FILE* Get() const { return m_pFile; }

private:
    std::FILE* m_pFile;
};

}  // namespace

bool CPassword::Obtain(const std::string& strPasswordFile, const std::string& strUser, std::string* pstrError)
{
    Wipe();
    if (!strPasswordFile.empty())
        return ReadFile(strPasswordFile, pstrError);
    std::size_t nLength = 0;
    if (ReadEnvironmentText(kEnvironmentVariable, m_szText, kCapacity, &nLength))
        return Stored(nLength, pstrError);
    const std::string strPrompt = "Password for " + strUser + ": ";
    if (!ReadSecretLine(strPrompt.c_str(), m_szText, kCapacity)) {
        Wipe();
        *pstrError = "no password for " + strUser +
                     ": no terminal to ask on (or the line was too long); use --password-file FILE or " +
                     kEnvironmentVariable;
        return false;
    }
    m_nLength = std::strlen(m_szText);
    if (m_nLength == 0) {
        *pstrError = "the password is empty";
        return false;
    }
    return true;
}

bool CPassword::ReadFile(const std::string& strPath, std::string* pstrError)
{
    CFile file(strPath);
    if (!file.Get()) {
        *pstrError = "cannot read the password file " + strPath;
        return false;
    }
    // The first line, without its line end.
    std::size_t n = 0;
    int c;
    while ((c = std::fgetc(file.Get())) != EOF && c != '\n' && c != '\r') {
        if (n + 1 >= kCapacity) {
            Wipe();
            *pstrError = "the first line of the password file " + strPath + " is too long";
            return false;
        }
        m_szText[n++] = static_cast<char>(c);
    }
    m_szText[n] = '\0';
    m_nLength = n;
    if (n == 0) {
        *pstrError = "the first line of the password file " + strPath + " is empty";
        return false;
    }
    return true;
}

bool CPassword::Stored(std::size_t nLength, std::string* pstrError)
{
    if (nLength == 0 || nLength >= kCapacity) {
        Wipe();
        *pstrError = std::string(kEnvironmentVariable) + (nLength == 0 ? " is empty" : " is too long");
        return false;
    }
    m_nLength = nLength;
    return true;
}

void CPassword::Wipe()
{
    WipeBytes(m_szText, kCapacity);
    m_nLength = 0;
}
