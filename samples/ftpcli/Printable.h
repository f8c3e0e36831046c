// Text from the server as ftpcli prints it. A server chooses its replies and
// its file names, and a terminal obeys the control characters in them (an
// escape sequence can rewrite the screen, a bare CR can put a forged line
// over a real one), so every C0 control and DEL is shown as \xNN (\x1b,
// \x0d). UTF-8 bytes stay as they are. The component's events keep the raw
// text; this is only what reaches the terminal.
#pragma once

#include <cstddef>
#include <string>

// Appends one line of server text (no line end in it, or it is shown as \x0a).
void AppendPrintable(const char* p, std::size_t n, std::string& strOut);
std::string PrintableLine(const std::string& strLine);

// Server text of several lines, each ending at LF (a CR before the LF
// dropped), as lines of this system's standard output: each line ends with
// '\n', the last one too.
std::string PrintableLines(const std::string& strText);
