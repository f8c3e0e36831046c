#!/usr/bin/env python3
"""Compiles a sample host with the command docs/hosts.md gives its readers,
so that the command in the text is the one that is known to work.

    documented_compile.py DOCUMENT SOURCE_ROOT COM_BINARY_DIR COMPILER SAMPLE OUTPUT

The command is the line of the block after "<!-- compile -->" that starts
with the compiler of the target (i686-w64-mingw32-g++ or
x86_64-w64-mingw32-g++, from COMPILER's name). It runs in SOURCE_ROOT, as a
reader runs it from the repository's root, with this build's folders in
place of build/<preset>/com, SAMPLE in place of samples/hosts/session.cpp
and OUTPUT in place of the output; the compiler is the documented one where
it is on the PATH, else COMPILER (the -posix twin, say).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys


def documented_commands(document):
    with open(document, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("<!-- compile -->")
    while not lines[start].startswith("```"):
        start += 1
    commands = []
    for line in lines[start + 1:]:
        if line.startswith("```"):
            break
        commands.append(shlex.split(line))
    return commands


def main():
    document, root, com_dir, compiler, sample, output = sys.argv[1:7]
    target = "x86_64-w64-mingw32-" if "x86_64" in os.path.basename(compiler) else "i686-w64-mingw32-"
    command = next(c for c in documented_commands(document) if c[0].startswith(target))
    if not shutil.which(command[0]):
        command[0] = compiler
    built = []
    for arg in command:
        arg = re.sub(r"^(-I)?build/mingw-[^/]+/com", lambda m: (m.group(1) or "") + com_dir, arg)
        if arg == "samples/hosts/session.cpp":
            arg = sample
        elif built and built[-1] == "-o":
            arg = output
        built.append(arg)
    return subprocess.call(built, cwd=root)


if __name__ == "__main__":
    sys.exit(main())
