// The error objects of FtpClient's methods: what Visual Basic and VBScript
// show as Err.Description, .NET as COMException.Message, and a C++ host
// reads through GetErrorInfo. After a failed call of any method of the
// object's interfaces the calling thread's error object describes the
// failure in one sentence, "GetFile: the server refused RETR report.pdf: 550
// Permission denied.", with the source "FtpClient.FtpClient" and the IID of
// the interface that declares the method; after a successful call the thread
// has none. The words come from the call's failure frame (FtpFailure.h).
#pragma once

#include <cstddef>

#include "ComBoundary.h"
#include "FtpClientInterfaces.h"
#include "FtpFailure.h"

// The name as the compiler gives it of the function a default argument is
// evaluated in, that is the caller's ("Connect", or with some compilers
// "CFtpClient::Connect"); inside a lambda, the lambda's own operator.
#define FTP_CALLER_FUNCTION __builtin_FUNCTION()

// A method of the object: its name as the compiler gives it, the interface
// that declares it, and its name as a host knows it (a property's accessors
// by the property's name).
struct SFtpMethod {
    const char* pszFunction;
    const IID* pInterface;
    const char* pszShown;
};

// The method whose function pszFunction is, or null for any other function
// (a helper, a lambda of a method).
const SFtpMethod* FindFtpMethod(const char* pszFunction);

// Every method the object's interfaces declare, as FindFtpMethod knows them.
const SFtpMethod* FtpMethods(std::size_t* pnCount);

// Whether the object sets error objects for the methods of this interface
// (ISupportErrorInfo): each interface it answers to but IUnknown.
bool InterfaceHasErrorInfo(REFIID riid);

// Notes, for the call's description, which argument an argument-check code
// (FTP_ARG_...) refuses as empty.
void NoteEmptyArgument(int nCode);

// Sets the calling thread's error object after a call of the method that
// returned hr, from what the call's frame knows; clears it after a success.
void ReportCall(const SFtpMethod& method, HRESULT hr, const CFtpFailureFrame& frame) noexcept;

// Runs the body of a method of the object: nothing thrown inside gets out
// (as Guarded), and the call's error object is set. A function that is no
// method of the object (pszFunction not found) only runs fn: its caller is
// the one that reports.
template <class F>
HRESULT ReportedCall(const char* pszFunction, F fn) noexcept
{
    const SFtpMethod* pMethod = FindFtpMethod(pszFunction);
    if (!pMethod)
        return Guarded(fn);
    CFtpFailureFrame frame;
    const HRESULT hr = Guarded(fn);
    ReportCall(*pMethod, hr, frame);
    return hr;
}
