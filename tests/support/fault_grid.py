#!/usr/bin/python3
"""Prints the fault matrix's grid from the cells its cases wrote:
operation x step x fault, each cell the outcome seen (result code, pnRes,
"closed" when the control connection ended, MISMATCH where it broke a rule).

    fault_grid.py clear DIR | print DIR OUTPUT
"""
import collections
import glob
import os
import shutil
import sys

FAULTS = ["closed", "silence", "not-a-number", "1024-no-eol", "refusal", "bytewise", "cut-0", "cut-at-record",
          "cut-in-record", "session-refused",
          "session-refused-ends"]


def main():
    action, d = sys.argv[1], sys.argv[2]
    if action == "clear":
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return
    cells = collections.OrderedDict()
    for path in sorted(glob.glob(os.path.join(d, "*.cell"))):
        with open(path) as f:
            for line in f:
                op, step, fault, outcome = line.rstrip("\n").split("\t")
                cells.setdefault(op, collections.OrderedDict()).setdefault(step, {})[fault] = outcome
    lines = []
    mismatches = 0
    for op, steps in cells.items():
        lines.append(op)
        width = max(len(s) for s in steps) + 2
        lines.append("  " + "step".ljust(width) + " | ".join(f.ljust(30) for f in FAULTS))
        for step, faults in steps.items():
            row = [faults.get(f, "-").replace("FTP_E_", "") for f in FAULTS]
            mismatches += sum("MISMATCH" in c for c in row)
            lines.append("  " + step.ljust(width) + " | ".join(c.ljust(30) for c in row))
        lines.append("")
    lines.append("%d cells, %d mismatches" % (sum(len(f) for s in cells.values() for f in s.values()), mismatches))
    text = "\n".join(lines) + "\n"
    with open(sys.argv[3], "w") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
