// Ownership of COM references and BSTRs, as a host needs it: every interface
// pointer and every BSTR the host receives is released exactly once, on every
// path, by the object that holds it.
#pragma once

#include <cstddef>
#include <string>

#include "FtpClientInterfaces.h"

// An interface pointer the holder owns one reference to.
template <class T>
class CInterfacePtr {
public:
    CInterfacePtr() = default;
    ~CInterfacePtr() { Reset(); }
    CInterfacePtr(const CInterfacePtr&) = delete;
    CInterfacePtr& operator=(const CInterfacePtr&) = delete;

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    // For the out-parameter of a call that hands over a new reference.
    void** ReceiveVoid()
    {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }

private:
    T* m_p = nullptr;
};

// A BSTR the holder owns. A null BSTR is valid: COM treats it as empty.
class CBstr {
public:
    CBstr() = default;
    explicit CBstr(BSTR bstr) : m_bstr(bstr) {}
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(CBstr&& other) noexcept : m_bstr(other.m_bstr) { other.m_bstr = nullptr; }
    CBstr& operator=(CBstr&& other) noexcept
    {
        if (this != &other) {
            SysFreeString(m_bstr);
            m_bstr = other.m_bstr;
            other.m_bstr = nullptr;
        }
        return *this;
    }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;

    BSTR Get() const { return m_bstr; }
    // For an [out] BSTR* parameter: the callee writes a BSTR the host then owns.
    BSTR* Receive()
    {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
        return &m_bstr;
    }
    // Overwrites the characters before freeing them: for passwords.
    void Wipe()
    {
        if (m_bstr) {
            volatile OLECHAR* p = m_bstr;
            for (UINT i = 0, n = SysStringLen(m_bstr); i < n; ++i)
                p[i] = 0;
        }
        SysFreeString(m_bstr);
        m_bstr = nullptr;
    }

private:
    BSTR m_bstr = nullptr;
};

// The conversions between ftpcli's UTF-8 text and UTF-16 BSTRs; one source
// per system (Console_posix.cpp, Console_win32.cpp).
// A BSTR that the conversion cannot make is null, which every method of the
// component refuses as an empty argument.
// The BSTR is made straight from the bytes, with no copy on the way, so that
// a password exists only where its owner can wipe it.
CBstr MakeBstr(const char* pch, std::size_t nLength);
inline CBstr MakeBstr(const std::string& str) { return MakeBstr(str.data(), str.size()); }
std::string BstrText(BSTR bstr);
