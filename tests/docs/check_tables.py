#!/usr/bin/env python3
"""The Markdown tables of README.md and docs/hosts.md are whole: a blank
line between two rows ends a table there, and a viewer then shows the rows
after it as a paragraph of pipes.

    check_tables.py ROOT     fails, naming each blank line inside a table
"""
import os
import sys

DOCUMENTS = ["README.md", "docs/hosts.md"]


def is_row(line):
    return line.lstrip().startswith("|")


def broken_tables(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        lines = f.read().split("\n")
    problems, in_code = [], False
    for i, line in enumerate(lines):
        if line.startswith("```"):
            in_code = not in_code
        if in_code or line.strip() or i == 0:
            continue
        # The first row after the blank lines; a new table's header row has
        # its delimiter row (|---|) under it.
        after = i
        while after < len(lines) and not lines[after].strip():
            after += 1
        below = lines[after + 1].lstrip() if after + 1 < len(lines) else ""
        if is_row(lines[i - 1]) and after < len(lines) and is_row(lines[after]) and not below.startswith(("|-", "|:")):
            problems.append("%s:%d: a blank line inside a table" % (name, i + 1))
    return problems


def main():
    root = sys.argv[1]
    problems = []
    for name in DOCUMENTS:
        problems += broken_tables(root, name)
    for p in problems:
        print(p)
    if not problems:
        print("every table of %s is whole" % ", ".join(DOCUMENTS))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
