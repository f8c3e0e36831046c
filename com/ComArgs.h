// The string arguments of the interface methods, as every area's methods
// take them: converted for the engine, or refused when empty.
#pragma once

#include <string>

#include "Bstr.h"
#include "ErrorInfo.h"

// A BSTR argument that the system cannot convert at all (Guarded turns it
// into E_UNEXPECTED).
struct SConversionFailure {};

// The 8-bit text of a BSTR argument in code page cp, alive until the method
// returns. The argument limits of the engine count these bytes.
class CTextArg {
public:
    CTextArg(BSTR bstr, plat::ECodePage cp)
    {
        if (!BstrToNarrow(bstr, cp, m_str)) {
            CFtpFailureFrame::Note(S_OK, "a text argument cannot be converted to the code page it is sent in");
            throw SConversionFailure();
        }
    }
    operator const char*() const { return m_str.c_str(); }
    const std::string& Text() const { return m_str; }

private:
    std::string m_str;
};

// An empty string argument is refused with its own code in pnRes.
inline HRESULT RefuseEmpty(int* pnRes, int nCode)
{
    *pnRes = nCode;
    NoteEmptyArgument(nCode);
    return E_INVALIDARG;
}

// Local file names go to the engine as platform path text, which keeps every
// character on every system.
inline CTextArg LocalName(BSTR bstr) { return CTextArg(bstr, plat::ECodePage::LocalPath); }
