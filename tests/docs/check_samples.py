#!/usr/bin/env python3
"""The C++ and VBScript samples of README.md and docs/hosts.md are files
under samples/ that the build compiles and the tests run: each code block in
those languages follows a marker naming its file, and holds that file, or a
region of it, verbatim.

    <!-- sample: samples/hosts/session.cpp -->          the whole file
    <!-- sample: samples/hosts/session.cpp#session -->  lines between the
        comment lines "[session]" and "[/session]", less their common indent

Region marker lines never show in the documents.

And no file under samples/ includes a header of the engine or its platform
seam: the samples stand on the component's interfaces alone.

    check_samples.py ROOT            fails, naming each block that differs
    check_samples.py ROOT --write    rewrites the blocks from the files
"""
import os
import re
import sys

DOCUMENTS = ["README.md", "docs/hosts.md"]
CHECKED_LANGUAGES = {"cpp", "vb"}  # C++ and VBScript; VBA/VB6, C# and shell are not run here
MARKER = re.compile(r"^<!-- sample: (?P<path>[^#\s]+)(?:#(?P<region>[\w-]+))? -->$")
REGION = re.compile(r"^\s*(?://|')\s*\[(?P<end>/?)(?P<name>[\w-]+)\]\s*$")


def sample_text(root, path, region):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().splitlines()
    if region is None:
        return [line for line in lines if not REGION.match(line)]
    inside, found, taken = False, False, []
    for line in lines:
        m = REGION.match(line)
        if m and m.group("name") == region:
            if m.group("end"):
                inside = False
            else:
                inside, found = True, True
            continue
        if m:
            continue  # other regions' markers inside this one
        if inside:
            taken.append(line)
    if not found:
        raise ValueError("%s has no region [%s]" % (path, region))
    indent = min((len(l) - len(l.lstrip(" ")) for l in taken if l.strip()), default=0)
    return [l[indent:] for l in taken]


def check_document(root, name, write):
    path = os.path.join(root, name)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    problems, out, i, pending = [], [], 0, None
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line.strip())
        if m:
            pending = (m.group("path"), m.group("region"), i + 1)
            out.append(line)
            i += 1
            continue
        fence = re.match(r"^```(\w*)\s*$", line)
        if not fence:
            if line.strip():
                pending = None
            out.append(line)
            i += 1
            continue
        language = fence.group(1)
        end = i + 1
        while end < len(lines) and lines[end].rstrip() != "```":
            end += 1
        block = lines[i + 1:end]
        if pending:
            sample, region, at = pending
            try:
                expected = sample_text(root, sample, region)
            except (OSError, ValueError) as e:
                problems.append("%s:%d: %s" % (name, at, e))
                expected = block
            if block != expected:
                problems.append("%s:%d: the block differs from %s%s" %
                                (name, i + 1, sample, "#" + region if region else ""))
            block = expected
        elif language in CHECKED_LANGUAGES:
            problems.append("%s:%d: a %s block without a sample marker" % (name, i + 1, language))
        out.append(line)
        out.extend(block)
        if end < len(lines):
            out.append(lines[end])
        i, pending = end + 1, None
    if write:
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(out))
        return []
    return problems


def engine_includes(root):
    """Samples stand on the component's interfaces alone: no file under
    samples/ includes a header of the engine or of its platform seam."""
    engine = os.path.join(root, "engine")
    headers = {f for _, _, files in os.walk(engine) for f in files if f.endswith(".h")}
    problems = []
    for folder, _, files in os.walk(os.path.join(root, "samples")):
        for f in files:
            if not f.endswith((".cpp", ".h", ".c")):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8") as text:
                for n, line in enumerate(text, 1):
                    m = re.match(r'\s*#\s*include\s*[<"]([^>"]+)[>"]', line)
                    if m and (m.group(1).startswith("platform/") or os.path.basename(m.group(1)) in headers):
                        problems.append("%s:%d: includes the engine's %s" %
                                        (os.path.relpath(path, root), n, m.group(1)))
    return problems


def main():
    root = sys.argv[1]
    write = "--write" in sys.argv[2:]
    problems = engine_includes(root)
    for name in DOCUMENTS:
        problems += check_document(root, name, write)
    for p in problems:
        print(p)
    if problems:
        print("run tests/docs/check_samples.py %s --write after checking the samples" % root)
        return 1
    print("every C++ and VBScript block of %s is its sample" % ", ".join(DOCUMENTS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
