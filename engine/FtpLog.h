// CFtpLog: the log file of one engine object. Every fact is one line,
// "2026-12-25T17:12:36Z 4711.1 > USER bob": the UTC time, the process and
// the object that wrote it, a mark ('>' a command sent, '<' a reply line
// received, '*' a note) and the text, its control characters (C0 and DEL)
// written as \xNN, so that a line of the file is always one fact. Each line
// goes to the end of the file in one write, so several objects and
// processes can share one file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FtpResult.h"
#include "platform/Platform.h"

class CFtpLog {
public:
    // nObject tells this object's lines from those of others in the same process.
    explicit CFtpLog(std::uint32_t nObject) : m_nObject(nObject) {}
    CFtpLog(const CFtpLog&) = delete;
    CFtpLog& operator=(const CFtpLog&) = delete;

    // Starts logging to pszPath (platform path text), appending; "" stops.
    // A file that cannot be opened: FTP_E_LOCAL_CREATE_FAILED, and logging is off.
    HRESULT Open(const char* pszPath);
    std::string Path() const;
    bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }
    // One line, escaped. A write that fails is dropped: the log never fails an operation.
    void Write(char cMark, const char* pText, std::size_t nText);

private:
    mutable plat::CRecursiveLock m_cs;
    plat::CAppendFile m_file;
    std::string m_strPath;
    std::string m_strLine;  // reused from line to line
    std::atomic<bool> m_bOpen{false};
    const std::uint32_t m_nObject;
};
