// Standard output as the data of cat and get REMOTE -. The component writes
// a download into a local file; here that file is a pipe of ftpcli's own (a
// FIFO natively, a named pipe on Windows, both of which the component writes
// in place), and a thread copies what comes out of it to standard output as
// it arrives. Meanwhile every message of ftpcli goes to standard error, so
// that standard output carries the file's bytes alone.
// StdoutData_posix.cpp and StdoutData_win32.cpp implement it; CMake picks one.
#pragma once

#include <memory>
#include <string>

// While an object of this class lives, what ftpcli prints goes to standard
// error. Nested ones change nothing more; the last one to go puts standard
// output back.
class CMessagesAside {
public:
    CMessagesAside();
    ~CMessagesAside();
    CMessagesAside(const CMessagesAside&) = delete;
    CMessagesAside& operator=(const CMessagesAside&) = delete;
};

// Whether the data goes to a terminal (then no bar is drawn beside it).
bool DataIsTerminal();

class CStdoutPipe {
public:
    CStdoutPipe();
    // Finishes, if Finish was not called.
    ~CStdoutPipe();
    CStdoutPipe(const CStdoutPipe&) = delete;
    CStdoutPipe& operator=(const CStdoutPipe&) = delete;

    // Makes the pipe and starts the copying; false with the system's reason.
    bool Open(std::string* pstrError);
    // The local file name the download is to write, as UTF-8.
    const std::string& Name() const;
    // After the download: waits until everything that came is written out.
    // False with the system's reason when standard output refused it (the
    // reader went away): the download then failed writing its local file.
    bool Finish(std::string* pstrError);

private:
    struct SState;
    std::unique_ptr<SState> m_pState;
};
