#!/usr/bin/env python3
"""The result codes hosts see by name are the engine's: the enum
FtpResultCode of the header widl made from the IDL (and with it the type
library) holds exactly the codes of engine/FtpResult.h, name for name and
value for value.

    check_result_enum.py engine/FtpResult.h build/<preset>/com/FtpClient_h.h
"""
import re
import sys


def engine_codes(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    codes = {}
    for name, value in re.findall(r"constexpr HRESULT (FTP_\w+) = ftpresult_detail::Code\((0x[0-9A-Fa-f]+)\);", text):
        v = int(value, 16)
        codes[name] = v - (1 << 32) if v > 0x7FFFFFFF else v
    return codes


def header_codes(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"typedef enum FtpResultCode \{(.*?)\} FtpResultCode;", text, re.S)
    if not m:
        return None
    return {name: int(value) for name, value in re.findall(r"(FTP_\w+) = (-?\d+)", m.group(1))}


def main():
    engine = engine_codes(sys.argv[1])
    header = header_codes(sys.argv[2])
    if not engine:
        print("no result codes in", sys.argv[1])
        return 1
    if header is None:
        print("no enum FtpResultCode in", sys.argv[2])
        return 1
    problems = ["%s: %s in the engine, %s in the header" % (n, engine.get(n), header.get(n))
                for n in sorted(set(engine) | set(header)) if engine.get(n) != header.get(n)]
    for p in problems:
        print(p)
    if not problems:
        print("the enum holds the engine's %d result codes" % len(engine))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
