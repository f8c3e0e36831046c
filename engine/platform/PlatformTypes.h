// The HRESULT type and the standard result codes the engine returns.
// On Windows they come from the system's own header, so that COM code which
// includes <windows.h> as well sees exactly one definition of each.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winerror.h>
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef long HRESULT;
#endif
#else
typedef std::int32_t HRESULT;
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#endif

static_assert(sizeof(HRESULT) == 4, "result codes are 32-bit");
