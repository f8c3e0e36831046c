#include "Bstr.h"

#include <cstring>
#include <new>

#include "platform/Platform.h"

bool BstrToNarrow(BSTR bstr, plat::ECodePage cp, std::string& str)
{
    // The recorded length only bounds the search: the text ends at the first NUL.
    const UINT nLength = SysStringLen(bstr);
    UINT nChars = 0;
    while (nChars < nLength && bstr[nChars] != 0)
        ++nChars;
    return plat::WideToNarrow(AsUtf16(bstr), nChars, cp, str);
}

BSTR NarrowToBstr(const char* psz, plat::ECodePage cp) noexcept
{
    return NarrowToBstr(psz, std::strlen(psz), cp);
}

BSTR NarrowToBstr(const char* pText, std::size_t nText, plat::ECodePage cp) noexcept
{
    try {
        std::u16string wstr;
        return NarrowToBstr(pText, nText, cp, wstr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BSTR NarrowToBstr(const char* pText, std::size_t nText, plat::ECodePage cp, std::u16string& work) noexcept
{
    try {
        work.clear();
        if (!plat::NarrowToWide(pText, nText, cp, work))
            return nullptr;
        return SysAllocStringLen(AsOleChars(work.c_str()), static_cast<UINT>(work.size()));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
