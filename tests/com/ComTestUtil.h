// Helpers the COM suites share: counted interface pointers, BSTRs made from
// UTF-16 text (NULs included), clients connected to the fake server, and the
// conversion code page the tests expect.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeFtpServer.h"
#include "FtpClient.h"

// A counted interface pointer, released when its owner goes.
template <class T>
class CPtr {
public:
    CPtr() = default;
    ~CPtr() { Reset(); }
    CPtr(CPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    CPtr& operator=(CPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    CPtr(const CPtr&) = delete;
    CPtr& operator=(const CPtr&) = delete;

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters: releases what is held and gives the slot.
    T** Receive()
    {
        Reset();
        return &m_p;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    void Reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// A new CFtpClient, held through IFtpClientEx.
CPtr<IFtpClientEx> NewClient();
// A new CFtpClient connected to the fake server (which greets it).
CPtr<IFtpClientEx> ConnectedClient(CFakeFtpServer& srv);

// A BSTR holding exactly these characters, NULs included.
CBstr MakeBstr(const std::u16string& str);
CBstr MakeBstr(const std::string& strAscii);
// All characters a BSTR records, NULs included; empty for null.
std::u16string BstrText(BSTR bstr);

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
