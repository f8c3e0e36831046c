// Native builds only: BSTRs with the Windows memory layout, the type-library
// lookup that never finds a registered library, and the identifiers of the
// two standard interfaces com/ answers to.
#include "oleauto.h"

#include <cstdlib>
#include <limits>
#include <string>

EXTERN_C const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kPrefixBytes; }

std::uint32_t ByteLengthOf(BSTR bstr)
{
    std::uint32_t nBytes;
    std::memcpy(&nBytes, BlockOf(bstr), sizeof nBytes);
    return nBytes;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, UINT nLength)
{
    // The byte length must fit its 32-bit prefix, with room for the prefix and the NUL.
    constexpr UINT kMaxLength = (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - sizeof(OLECHAR)) /
                                sizeof(OLECHAR);
    if (nLength > kMaxLength)
        return nullptr;
    const std::uint32_t nBytes = nLength * static_cast<std::uint32_t>(sizeof(OLECHAR));
    unsigned char* pBlock = static_cast<unsigned char*>(std::calloc(1, kPrefixBytes + nBytes + sizeof(OLECHAR)));
    if (!pBlock)
        return nullptr;
    std::memcpy(pBlock, &nBytes, sizeof nBytes);
    BSTR bstr = reinterpret_cast<BSTR>(pBlock + kPrefixBytes);
    if (pch)
        std::memcpy(bstr, pch, nBytes);
    return bstr;  // calloc left the terminating NUL
}

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::char_traits<OLECHAR>::length(psz)));
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? ByteLengthOf(bstr) : 0; }

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

HRESULT LoadRegTypeLib(REFGUID, WORD, WORD, LCID, ITypeLib** pptlib)
{
    if (pptlib)
        *pptlib = nullptr;
    return TYPE_E_LIBNOTREGISTERED;
}

void VariantInit(VARIANTARG* pvarg)
{
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (pvarg->vt == VT_BSTR)
        SysFreeString(pvarg->bstrVal);
    else if (pvarg->vt == VT_DISPATCH && pvarg->pdispVal)
        pvarg->pdispVal->Release();
    pvarg->vt = VT_EMPTY;
    return S_OK;
}
