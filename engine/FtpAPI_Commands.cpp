// Login and the remote file-system commands: one command-and-reply exchange
// each (two for the login and the rename), each with its own accepted codes.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FtpAPI.h"
#include "FtpParse.h"

using plat::CScopedLock;

namespace {

// The longest arguments that fit their command buffers: "USER "/"PASS " in
// 100 bytes, the path and name commands in the 297 characters of a line.
constexpr std::size_t kMaxLoginArg = 94;
constexpr std::size_t kMaxPathArg = 293;
constexpr std::size_t kMaxNameArg = 292;

const char kDefaultUser[] = "default";

}  // namespace

// How one single-command operation is sent and judged.
struct SFtpCommandRule {
    const char* pszWord;  // the command word, with its blank when it takes an argument
    bool bArgRequired;    // an empty argument is refused
    std::size_t nMaxArg;
    int anSuccess[3];     // accepted codes, 0 ends the list
    int nSpecial;         // a code with a meaning of its own, 0 for none
    HRESULT hrSpecial;
};

namespace {

const SFtpCommandRule kUser = {"USER ", false, kMaxLoginArg, {230}, 331, FTP_S_PASSWORD_REQUIRED};
const SFtpCommandRule kPass = {"PASS ", false, kMaxLoginArg, {230}, 0, S_OK};
const SFtpCommandRule kCwd = {"CWD ", true, kMaxPathArg, {250}, 0, S_OK};
const SFtpCommandRule kMkd = {"MKD ", true, kMaxPathArg, {200, 257}, 550, FTP_E_DIRECTORY_NOT_CREATED};
const SFtpCommandRule kRmd = {"RMD ", true, kMaxPathArg, {200, 250, 257}, 0, S_OK};
const SFtpCommandRule kDele = {"DELE ", true, kMaxNameArg, {200, 250}, 0, S_OK};
const SFtpCommandRule kNoop = {"NOOP", false, 0, {200}, 0, S_OK};

}  // namespace

HRESULT CFtpAPI::CheckArgument(const char* pszArg, bool bRequired, std::size_t nMax, const char* pszWhat)
{
    const std::size_t n = std::strlen(pszArg);
    if (ftpparse::HasLineEnd(pszArg) || (bRequired && n == 0) || n > nMax)
        return ArgumentRefused(pszWhat, pszArg, nMax);
    return S_OK;
}

HRESULT CFtpAPI::JudgeReply(const SFtpCommandRule& rule, int nCode)
{
    for (int nSuccess : rule.anSuccess)
        if (nSuccess != 0 && nSuccess == nCode)
            return S_OK;
    if (rule.nSpecial != 0 && rule.nSpecial == nCode)
        return rule.hrSpecial;
    return MapReplyCode(nCode);
}

HRESULT CFtpAPI::SendArgCommand(const char* pszWord, const char* pszArgument, int* pnRes, char* pBlock)
{
    char acLine[kCommandLineSize];
    std::size_t nWord = std::strlen(pszWord), nArg = std::strlen(pszArgument);
    if (nWord + nArg >= sizeof acLine) {
        *pnRes = 0;
        return E_INVALIDARG;
    }
    std::memcpy(acLine, pszWord, nWord);
    std::memcpy(acLine + nWord, pszArgument, nArg + 1);
    if (pBlock)
        return Exchange(acLine, pBlock, pnRes);
    return SendCommand(acLine, pnRes);
}

HRESULT CFtpAPI::RunCommand(const SFtpCommandRule& rule, const char* pszArgument, int* pnRes)
{
    *pnRes = 0;
    HRESULT hr = CheckArgument(pszArgument, rule.bArgRequired, rule.nMaxArg);
    if (hr < 0)
        return hr;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    hr = SendArgCommand(rule.pszWord, pszArgument, pnRes);
    if (hr < 0)
        return hr;
    return JudgeReply(rule, *pnRes);
}

HRESULT CFtpAPI::Login(const char* pszUserName, const char* pszPassword, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszUserName, false, kMaxLoginArg, "user name") < 0 ||
        CheckArgument(pszPassword, false, kMaxLoginArg, "password") < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    ForgetSessionState();
    HRESULT hr = SendArgCommand(kUser.pszWord, *pszUserName ? pszUserName : kDefaultUser, pnRes);
    if (hr < 0)
        return hr;
    if (*pnRes == 230) {
        KeepCredentials(pszUserName, "");
        AskForUtf8();
        return S_OK;
    }
    if (*pnRes != 331)
        return MapReplyCode(*pnRes);
    hr = SendArgCommand(kPass.pszWord, pszPassword, pnRes);
    if (hr < 0)
        return hr;
    hr = JudgeReply(kPass, *pnRes);
    if (*pnRes == 230) {
        KeepCredentials(pszUserName, pszPassword);
        AskForUtf8();
    }
    return hr;
}

HRESULT CFtpAPI::SetUserName(const char* pszUserName, int* pnRes)
{
    {
        CScopedLock lock(m_csCommand);
        ForgetSessionState();
    }
    HRESULT hr = RunCommand(kUser, *pszUserName ? pszUserName : kDefaultUser, pnRes);
    if (hr == S_OK && *pnRes == 230) {
        KeepCredentials(pszUserName, "");
        AskForUtf8();
    } else if (hr >= 0 && *pnRes == 331) {
        CScopedLock lock(m_csCommand);
        if (m_bKeepCredentials)
            m_strPendingUser = pszUserName;
    }
    return hr;
}

HRESULT CFtpAPI::SetPassword(const char* pszPassword, int* pnRes)
{
    HRESULT hr = RunCommand(kPass, pszPassword, pnRes);
    if (hr == S_OK && *pnRes == 230) {
        CScopedLock lock(m_csCommand);
        const std::string strUser = m_strPendingUser;
        KeepCredentials(strUser.c_str(), pszPassword);
        AskForUtf8();
    }
    return hr;
}

// RFC 2640: a server that lists UTF8 among its features keeps its path names
// in UTF-8, so the connection speaks UTF-8 whatever OPTS UTF8 ON answers
// (some servers, pyftpdlib among them, refuse the OPTS and speak UTF-8 all
// the same). A FEAT that is refused leaves everything as it was; one that
// loses the connection closes it, as any lost reply does, and the log-in's
// result still stands.
void CFtpAPI::AskForUtf8()
{
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0 || m_bFeaturesAsked.exchange(true, std::memory_order_relaxed))
        return;
    char acBlock[kReplyBlockSize + 1];
    std::string strRest;
    int nCode = 0;
    if (Exchange("FEAT", acBlock, &nCode, &strRest) < 0)
        return;
    std::string strReply(acBlock);
    strReply += strRest;
    m_bFeatMlst.store(ftpparse::ListsFeature(strReply.data(), strReply.size(), "MLST"), std::memory_order_relaxed);
    m_bFeatMfmt.store(ftpparse::ListsFeature(strReply.data(), strReply.size(), "MFMT"), std::memory_order_relaxed);
    NoteHashFeature(strReply);
    if (!ftpparse::AnnouncesUtf8(strReply.data(), strReply.size()))
        return;
    if (SendCommand("OPTS UTF8 ON", &nCode) < 0)
        return;
    m_bUtf8.store(true, std::memory_order_release);
}

HRESULT CFtpAPI::SetWorkingDirectory(const char* pszPath, int* pnRes)
{
    return RunCommand(kCwd, pszPath, pnRes);
}

HRESULT CFtpAPI::CreateDirectory(const char* pszPath, int* pnRes)
{
    return RunCommand(kMkd, pszPath, pnRes);
}

HRESULT CFtpAPI::RemoveDirectory(const char* pszPath, int* pnRes)
{
    return RunCommand(kRmd, pszPath, pnRes);
}

HRESULT CFtpAPI::DeleteFile(const char* pszFileName, int* pnRes)
{
    return RunCommand(kDele, pszFileName, pnRes);
}

HRESULT CFtpAPI::NoOperation(int* pnRes)
{
    return RunCommand(kNoop, "", pnRes);
}

HRESULT CFtpAPI::RenameFile(const char* pszExisting, const char* pszNew, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszExisting, true, kMaxNameArg, "existing name") < 0 ||
        CheckArgument(pszNew, true, kMaxNameArg, "new name") < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    HRESULT hr = SendArgCommand("RNFR ", pszExisting, pnRes);
    if (hr < 0)
        return hr;
    if (*pnRes != 350)
        return MapReplyCode(*pnRes);
    hr = SendArgCommand("RNTO ", pszNew, pnRes);
    if (hr < 0)
        return hr;
    return *pnRes == 250 ? S_OK : MapReplyCode(*pnRes);
}

HRESULT CFtpAPI::GetWorkingDirectory(char** ppszPath, int* pnRes)
{
    *pnRes = 0;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    char* pszText = nullptr;
    HRESULT hr = SendCommandGetText("PWD", &pszText, pnRes);
    if (hr < 0)
        return hr;
    std::unique_ptr<char[]> text(pszText);
    if (*pnRes != 257)
        return MapReplyCode(*pnRes);
    std::size_t nStart = 0, nLength = 0;
    ftpparse::SplitPwdText(pszText, &nStart, &nLength);
    char* pszPath = new (std::nothrow) char[nLength + 1];
    if (!pszPath)
        return E_OUTOFMEMORY;
    std::memcpy(pszPath, pszText + nStart, nLength);
    pszPath[nLength] = '\0';
    *ppszPath = pszPath;
    return S_OK;
}
