// BSTR ownership and the conversions between BSTRs and the engine's 8-bit
// text, in the code page each text is in (the conversion code page, UTF-8,
// platform path text: plat::ECodePage).
#pragma once

#include <string>

#include "FtpClientInterfaces.h"
#include "platform/Platform.h"

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "OLE text is UTF-16");

// OLECHAR is wchar_t on Windows and char16_t elsewhere; both hold UTF-16.
inline const char16_t* AsUtf16(const OLECHAR* pch) { return reinterpret_cast<const char16_t*>(pch); }
inline const OLECHAR* AsOleChars(const char16_t* pch) { return reinterpret_cast<const OLECHAR*>(pch); }

// An owned BSTR, freed when its owner goes.
class CBstr {
public:
    CBstr() = default;
    explicit CBstr(BSTR bstr) : m_bstr(bstr) {}
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(CBstr&& other) noexcept : m_bstr(other.Detach()) {}
    CBstr& operator=(CBstr&& other) noexcept
    {
        Reset(other.Detach());
        return *this;
    }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;

    BSTR Get() const { return m_bstr; }
    UINT Length() const { return SysStringLen(m_bstr); }
    void Reset(BSTR bstr = nullptr)
    {
        if (bstr != m_bstr)
            SysFreeString(m_bstr);
        m_bstr = bstr;
    }
    BSTR Detach()
    {
        BSTR bstr = m_bstr;
        m_bstr = nullptr;
        return bstr;
    }

private:
    BSTR m_bstr = nullptr;
};

// An empty BSTR is one whose recorded length is 0; null counts as empty.
inline bool IsEmptyBstr(BSTR bstr) { return SysStringLen(bstr) == 0; }

// The characters of bstr up to its first NUL, in code page cp, with the code
// page's default character for what it cannot represent. A null BSTR gives
// the empty string. False when the system cannot convert at all; throws
// std::bad_alloc when memory runs out.
bool BstrToNarrow(BSTR bstr, plat::ECodePage cp, std::string& str);

// A new BSTR holding psz, up to its NUL (or the nText bytes at pText),
// converted from code page cp; null when the conversion or the allocation fails.
BSTR NarrowToBstr(const char* psz, plat::ECodePage cp) noexcept;
BSTR NarrowToBstr(const char* pText, std::size_t nText, plat::ECodePage cp) noexcept;
// The same through a caller's work string, which keeps its room from one
// call to the next (an event's text: no allocation but the BSTR's).
BSTR NarrowToBstr(const char* pText, std::size_t nText, plat::ECodePage cp, std::u16string& work) noexcept;
