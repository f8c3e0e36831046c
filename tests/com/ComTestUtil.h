// Helpers the COM suites share: BSTRs made from UTF-16 text (NULs included),
// clients connected to the fake server, and the conversion code page the tests
// expect. Counted references are the component's own CRef.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComBoundary.h"
#include "FakeFtpServer.h"
#include "FtpClient.h"

// A new CFtpClient, held through IFtpClientEx.
CRef<IFtpClientEx> NewClient();
// A new CFtpClient connected to the fake server (which greets it).
CRef<IFtpClientEx> ConnectedClient(CFakeFtpServer& srv);

// A BSTR holding exactly these characters, NULs included.
CBstr MakeBstr(const std::u16string& str);
CBstr MakeBstr(const std::string& strAscii);
// All characters a BSTR records, NULs included; empty for null.
std::u16string BstrText(BSTR bstr);

// Text as UTF-8 bytes, and back: how a UTF-8 server and the local file
// system (the tests' helpers take UTF-8 paths) name things.
std::string Utf8(const std::u16string& str);
std::u16string FromUtf8(const std::string& str);

// The greeting the fake server opens with.
extern const std::string kGreeting;

// A text in both forms: as UTF-16 and as the 8-bit bytes the conversion code
// page gives for it.
struct SConversionCase {
    const char* pszName;
    unsigned nLocale;  // the thread locale that selects the code page (Windows)
    std::u16string wide;
    std::string narrow;
    bool bReversible;  // narrow converts back to wide
};
// Texts beyond ASCII for this platform: UTF-8 on POSIX; on Windows the ANSI
// code pages of two thread locales, so both directions can be checked with
// characters one of them cannot represent.
std::vector<SConversionCase> ConversionCases();

// Sets the calling thread's locale for its lifetime (Windows; nothing on POSIX,
// where the conversion code page is always UTF-8).
class CThreadLocale {
public:
    explicit CThreadLocale(unsigned nLocale);
    ~CThreadLocale();
    CThreadLocale(const CThreadLocale&) = delete;
    CThreadLocale& operator=(const CThreadLocale&) = delete;

private:
    unsigned m_nPrevious = 0;
};
