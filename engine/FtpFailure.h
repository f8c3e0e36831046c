// Why a call failed, in words a host can show its user: one sentence with
// what failed and its cause ("the server refused RETR report.pdf: 550
// Permission denied", "cannot create /out/a.txt: Permission denied", "port
// 99999 out of range 1..65535"). The engine notes the cause where it
// arises (the reply that refused, the system's message, the parser's
// reason, the certificate's) into the frame of the call under way on that
// thread; whoever made the frame words the failure from it once the call
// has returned. Frames nest: a call made inside another on the same thread
// (from an event handler) has its own and leaves the outer one's alone. On a
// thread without a frame every note is dropped at the cost of one test.
//
// The text is UTF-8 without control characters, and never holds a
// password: commands are kept with their secret masked, as the log has them.
#pragma once

#include <cstddef>
#include <string>

#include "FtpResult.h"

class CFtpFailureFrame {
public:
    CFtpFailureFrame() noexcept;
    ~CFtpFailureFrame();
    CFtpFailureFrame(const CFtpFailureFrame&) = delete;
    CFtpFailureFrame& operator=(const CFtpFailureFrame&) = delete;

    // The words for a call of this frame that ended with hr, a failure:
    // the cause noted for it, else the server's refusal where a reply
    // produces hr, else what hr itself says. No full stop at the end.
    std::string Describe(HRESULT hr) const;

    // Whether this thread has a frame: a note that costs work to put
    // together can be skipped without one.
    static bool Listening();
    // The cause of the failure hrFor, or with S_OK of whatever failure the
    // call ends with: text in UTF-8. The latest note wins.
    static void Note(HRESULT hrFor, const std::string& strCause);
    // The same, formatted as printf would (a few hundred bytes at most).
    static void NoteFormat(HRESULT hrFor, const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // The command line just sent, its secret masked (HidesArgument), and the
    // code page it is in (UTF-8, else the conversion code page).
    static void NoteCommand(const char* pszLine, bool bUtf8);
    // The reply just read: its code and its first line as the server sent it.
    static void NoteReply(int nCode, const char* pRaw, std::size_t nRaw, bool bUtf8);
    // The last command noted in words ("RETR report.pdf"), or "" before any.
    static std::string LastCommand();
    // The first line of the reply to it, cleaned, or "" before any.
    static std::string LastReply();
    // That exchange in words: "the server refused RETR a.txt: 550 No such
    // file" for a reply of 4xx or 5xx, "the server answered PASV
    // unexpectedly: 200 OK" for another; "" before any reply.
    static std::string LastExchange();

    // Text from elsewhere made fit for a description: valid UTF-8 (from the
    // conversion code page unless bUtf8), every control character a space,
    // runs of blanks as one, cut at nMaxBytes with "...".
    static std::string Clean(const char* p, std::size_t n, bool bUtf8, std::size_t nMaxBytes);

private:
    static CFtpFailureFrame* Top();
    std::string ExchangeText() const;

    CFtpFailureFrame* const m_pOuter;
    bool m_bCause = false;
    HRESULT m_hrCause = S_OK;
    std::string m_strCause;
    // The last exchange of the call, as the server's bytes came (cleaned when worded).
    std::string m_strCommand;
    bool m_bCommandUtf8 = false;
    int m_nReplyCode = 0;
    std::string m_strReply;
    bool m_bReplyUtf8 = false;
};
