// The password of a named user. It comes from the first of:
//   1. the first line of the file named by --password-file FILE,
//   2. the environment variable FTPCLI_PASSWORD,
//   3. a prompt on the terminal, with echo off,
// and never from the command line. It lives in a fixed buffer that is wiped
// when its owner goes, and nothing ever prints it.
#pragma once

#include <cstddef>
#include <string>

class CPassword {
public:
    CPassword() = default;
    ~CPassword() { Wipe(); }
    CPassword(const CPassword&) = delete;
    CPassword& operator=(const CPassword&) = delete;

    // Fetches the password for strUser; false with a message (which never
    // holds the password) when there is none to be had.
    bool Obtain(const std::string& strPasswordFile, const std::string& strUser, std::string* pstrError);

    const char* Text() const { return m_szText; }
    std::size_t Length() const { return m_nLength; }
    void Wipe();

private:
    bool ReadFile(const std::string& strPath, std::string* pstrError);
    // Takes the nLength bytes the environment put in the buffer (kCapacity: too long).
    bool Stored(std::size_t nLength, std::string* pstrError);

    // Longer than any password an FTP command line can carry.
    static constexpr std::size_t kCapacity = 256;
    char m_szText[kCapacity] = "";
    std::size_t m_nLength = 0;
};
