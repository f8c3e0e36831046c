#!/usr/bin/python3
"""ftpcli run as its users run it, against pyftpdlib on loopback
(samples/ftpcli/localserver.py): the printed results (symbolic names and
pnRes), the exit status, the files on both sides, usage errors and the
password rules.

    test_ftpcli.py GROUP...     e.g. Session Failures Usage Passwords Prompt Interactive Progress

The environment names what to run:
    FTPCLI          the ftpcli program (ftpcli.exe for Windows builds)
    FTPCLI_RUNNER   empty natively; for Windows builds the Wine runner of the
                    prefix where FtpClient.dll is registered
    FTPCLI_SERVER   samples/ftpcli/localserver.py
"""
import fcntl
import hashlib
import os
import pty
import re
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zlib

FTPCLI = os.environ.get("FTPCLI", "")
RUNNER = os.environ.get("FTPCLI_RUNNER", "")
SERVER = os.environ.get("FTPCLI_SERVER", "")
UNDER_WINE = bool(RUNNER)
# The system's words for a missing file: the C library's natively, Windows'
# own under Wine (which words, the test does not hold it to).
NO_SUCH_FILE = r"[^.]+" if UNDER_WINE else "No such file or directory"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

USER = "tester"

# One result line: "LABEL: NAME[ (0xHEX)], pnRes N[ (FTP_ARG_...)]..." or
# "LABEL: NAME[ (0xHEX)], status N ..." for dir.
RESULT_LINE = re.compile(
    r"^(?P<label>.+?): (?P<name>[A-Z][A-Z0-9_]*|0x[0-9A-F]{8})(?: \(0x[0-9A-F]{8}\))?"
    r"(?:, pnRes (?P<res>-?\d+)(?: \((?P<check>FTP_ARG_[A-Z_]+)\))?|, status (?P<status>-?\d+))?(?P<extra>.*)$")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Run:
    """What one ftpcli run printed and returned."""

    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def results(self):
        """(label, name, pnRes or status) for every result line but the object's."""
        found = []
        for line in self.out.splitlines():
            # Not the server's words: the dialogue of -v ("> ", "< ") and a failed
            # command's last reply ("  server: ...") may hold anything.
            if line.startswith(("> ", "< ", "  ")):
                continue
            m = RESULT_LINE.match(line)
            if m and not line.startswith("object: "):
                value = m.group("res") if m.group("res") is not None else m.group("status")
                found.append((m.group("label"), m.group("name"), None if value is None else int(value)))
        return found

    def result(self, label):
        for entry in self.results():
            if entry[0] == label:
                return entry[1:]
        raise AssertionError("no result for %r in:\n%s" % (label, self.out))

    def line(self, label):
        for line in self.out.splitlines():
            if line.startswith(label + ": "):
                return line
        raise AssertionError("no line for %r in:\n%s" % (label, self.out))


class LocalServer:
    """localserver.py on a free loopback port, serving a folder of the test."""

    def __init__(self, root, password=None, rate=0, ipv6=False, tls=False):
        self.root = root
        address_file = os.path.join(os.path.dirname(root), os.path.basename(root) + ".address")
        command = [PYTHON, SERVER, "--root", root, "--address-file", address_file]
        env = dict(os.environ)
        env.pop("FTPCLI_PASSWORD", None)
        if password:
            command += ["--user", USER]
            env["FTPCLI_PASSWORD"] = password
        if rate:
            command += ["--rate", str(rate)]
        if ipv6:
            command += ["--ipv6"]
        if tls:
            command += ["--tls"]
        self.log = open(root + ".log", "wb")
        self.proc = subprocess.Popen(command, env=env, stdout=self.log, stderr=self.log, start_new_session=True)
        deadline = time.time() + 20
        while not os.path.exists(address_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("localserver.py did not start; see " + self.log.name)
            time.sleep(0.05)
        with open(address_file) as f:
            self.address = f.read().strip()
        # With --tls, the line that names the certificate follows the address.
        self.pin = None
        while tls and not self.pin:
            with open(self.log.name, errors="replace") as f:
                found = re.search(r"certificate (SHA256:[0-9A-F:]+)\)", f.read())
            self.pin = found and found.group(1)
            if not self.pin and (self.proc.poll() is not None or time.time() > deadline):
                raise RuntimeError("localserver.py --tls named no certificate; see " + self.log.name)
            time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class FtpcliTest(unittest.TestCase):
    """A server with a user of a fresh password, an empty local folder, and
    ftpcli runs that never show that password."""

    RATE = 0
    IPV6 = False  # the server on ::1, its address "[::1]:PORT"
    TLS = False   # explicit TLS, a self-signed certificate (server.pin)

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="ftpcli-test-")
        os.chmod(cls.base, 0o755)
        cls.password = "pw-" + secrets.token_hex(10)
        cls.root = os.path.join(cls.base, "root")
        os.makedirs(cls.root)
        cls.server = LocalServer(cls.root, cls.password, cls.RATE, cls.IPV6, cls.TLS)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        self.local = tempfile.mkdtemp(prefix="local-", dir=self.base)

    def env(self, password=None, **extra):
        env = dict(os.environ)
        env.pop("FTPCLI_PASSWORD", None)
        if password is not None:
            env["FTPCLI_PASSWORD"] = password
        env.update(extra)
        return env

    def command(self, args):
        return ([RUNNER] if RUNNER else []) + [FTPCLI] + list(args)

    def run_ftpcli(self, *args, env=None, stdin=None, timeout=120):
        if env is None:
            env = self.env(self.password)
        for attempt in (1, 2):
            proc = subprocess.run(self.command(args), cwd=self.local, env=env, timeout=timeout,
                                  start_new_session=True, input=stdin.encode() if stdin is not None else None,
                                  stdin=subprocess.DEVNULL if stdin is None else None, capture_output=True)
            # On a loaded machine Wine now and then fails a process before it
            # prints anything (ftpcli always prints): start it once more, as the
            # Wine runner does for the suites.
            if not (UNDER_WINE and attempt == 1 and proc.returncode != 0 and not proc.stdout and not proc.stderr):
                break
            print("ftpcli under Wine ended with status %d before printing anything; starting it again"
                  % proc.returncode, file=sys.stderr)
        run = Run(proc.returncode, proc.stdout.decode(errors="replace").replace("\r\n", "\n"),
                  proc.stderr.decode(errors="replace").replace("\r\n", "\n"))
        run.raw_out = proc.stdout  # the bytes as they came, for a file written to standard output
        self.assertNoPassword(run.out + run.err)
        return run

    def assertNoPassword(self, text):
        self.assertNotIn(self.password, text, "the password was printed")

    def login(self):
        return ["--user", USER, self.server.address]

    @staticmethod
    def local_file_name(path):
        """An absolute path of this machine as ftpcli names it (Wine shows the
        root of the file system as drive Z:)."""
        return "Z:" + path.replace("/", "\\") if UNDER_WINE else path

    def local_path(self, name):
        return os.path.join(self.local, name)

    def server_path(self, name):
        return os.path.join(self.root, name)


def commands(*lines):
    """ftpcli's command words from "cmd arg" strings, separated by ';'."""
    words = []
    for line in lines:
        if words:
            words.append(";")
        words += line.split(" ") if not isinstance(line, list) else line
    return words


class Session(FtpcliTest):
    def session(self, passive):
        big = secrets.token_bytes(3 * 1024 * 1024 + 123)
        tiny = b"at most 4096 bytes: the progress figures stay 0\n"
        write_file(self.local_path("big.bin"), big)
        write_file(self.local_path("tiny.txt"), tiny)
        write_file(self.local_path("name with spaces.txt"), b"spaces")
        folder = "work-" + ("passive" if passive else "active")

        mode = ["--passive"] if passive else ["--active"]
        run = self.run_ftpcli(*mode, *self.login(), *commands(
            "mkdir " + folder, "cd " + folder, "pwd",
            "put big.bin", "put tiny.txt", ["put", "name with spaces.txt"],
            "dir", "ls", "size big.bin", "exists tiny.txt",
            "get big.bin back.bin", "getsimple tiny.txt tiny-back.txt", "noop"))
        self.assertEqual(run.code, 0, run.out + run.err)
        expected = [("passive mode" if passive else "active mode", "S_OK", None)]
        self.assertEqual(run.results(), expected + [
            ("connect " + self.server.address, "S_OK", 220),
            ("login " + USER, "S_OK", 230),
            ("mkdir " + folder, "S_OK", 257),
            ("cd " + folder, "S_OK", 250),
            ("pwd", "S_OK", 257),
            ("put big.bin big.bin", "S_OK", 226),
            ("put tiny.txt tiny.txt", "S_OK", 226),
            ('put "name with spaces.txt" "name with spaces.txt"', "S_OK", 226),
            ("dir", "S_OK", 1),
            ("ls", "S_OK", 226),
            ("size big.bin", "S_OK", 213),  # GetFileSize64: SIZE
            ("exists tiny.txt", "S_OK", 226),
            ("get big.bin back.bin", "S_OK", 226),
            ("getsimple tiny.txt tiny-back.txt", "S_OK", 226),
            ("noop", "S_OK", 200),
            ("disconnect", "S_OK", None),
        ], run.out)
        lines = run.out.splitlines()
        self.assertIn("/" + folder, lines)  # pwd
        self.assertIn(str(len(big)), lines)  # size
        self.assertEqual(run.line("dir"), "dir: S_OK, status 1 (end of the listing), 3 entries")
        self.assertRegex(run.line("put big.bin big.bin"), r"\(%d bytes in \d+\.\d\d s, .*/s\)$" % len(big))

        # dir: a row per file with its type, size, date (UTC, to the second
        # from pyftpdlib's MLSD; a time of 0 seconds shows to the minute) and
        # whole name; ls: the server's own lines.
        remote = os.path.join(self.root, folder)
        for name, size in (("big.bin", len(big)), ("tiny.txt", len(tiny)), ("name with spaces.txt", 6)):
            when = time.gmtime(int(os.stat(os.path.join(remote, name)).st_mtime))
            mtime = time.strftime("%Y-%m-%d %H:%M" + (":%S" if when.tm_sec else ""), when)
            self.assertRegex(run.out, r"(?m)^file +%d  %s  %s$" % (size, re.escape(mtime), re.escape(name)))
            self.assertRegex(run.out, r"(?m)^-\S+ .* %d .* %s$" % (size, re.escape(name)))

        # Both sides hold the same bytes.
        for name in ("big.bin", "tiny.txt"):
            self.assertEqual(digest(os.path.join(remote, name)), digest(self.local_path(name)), name)
        self.assertEqual(digest(self.local_path("back.bin")), digest(self.local_path("big.bin")))
        self.assertEqual(digest(self.local_path("tiny-back.txt")), digest(self.local_path("tiny.txt")))

        run = self.run_ftpcli(*mode, *self.login(), *commands(
            "cd " + folder, "mv big.bin moved.bin", "rm tiny.txt", "exists tiny.txt"))
        self.assertEqual(run.code, 1, run.out + run.err)  # the last one fails, as it should
        self.assertEqual(run.results()[-4:], [
            ("mv big.bin moved.bin", "S_OK", 250),
            ("rm tiny.txt", "S_OK", 250),
            ("exists tiny.txt", "FTP_E_FILE_NOT_FOUND", 550),
            ("disconnect", "S_OK", None),
        ])
        self.assertEqual(sorted(os.listdir(remote)), ["moved.bin", "name with spaces.txt"])
        self.assertEqual(digest(os.path.join(remote, "moved.bin")), digest(self.local_path("big.bin")))

        # And the folder goes again; an empty listing is status 2.
        run = self.run_ftpcli(*mode, *self.login(), *commands(
            "cd " + folder, "rm moved.bin", ["rm", "name with spaces.txt"], "dir", "cd ..", "rmdir " + folder))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(run.result("dir"), ("S_OK", 2))
        self.assertEqual(run.line("dir"), "dir: S_OK, status 2 (no entries), 0 entries")
        self.assertEqual(run.result("rmdir " + folder), ("S_OK", 250))
        self.assertFalse(os.path.exists(remote))

    def test_active(self):
        self.session(passive=False)

    def test_passive(self):
        self.session(passive=True)

    def test_object_origin(self):
        run = self.run_ftpcli(self.server.address, "noop")
        self.assertEqual(run.code, 0, run.out + run.err)
        origin = run.out.splitlines()[0]
        if UNDER_WINE:
            # Made by CoCreateInstance from the registered library.
            self.assertRegex(origin, r"^object: FtpClient\.FtpClient from .*\\FtpClient\.dll: S_OK$")
        else:
            self.assertEqual(origin, "object: FtpClient from the module linked into ftpcli: S_OK")


class Names(FtpcliTest):
    """Names beyond ASCII on both sides: the local files, the arguments and
    the server's folder (pyftpdlib announces UTF8). Under Wine the
    arguments and the local names are beyond the ANSI code page too."""

    NAMES = ["caf\u00e9.txt", "\u03b1\u03b2\u03b3.bin", "\u65e5\u672c\u8a9e.txt", "smile-\U0001F600.txt"]

    def test_names_in_several_scripts_both_ways(self):
        folder = "\u00f1o\u00f1o-\u03c9-\u6587"
        for i, name in enumerate(self.NAMES):
            write_file(self.local_path(name), ("contents %d of " % i + name).encode())
        steps = ["mkdir " + folder, "cd " + folder, "pwd"]
        steps += [["put", name, "\u00fcber-" + name] for name in self.NAMES]
        steps += ["ls", "dir"]
        steps += [["get", "\u00fcber-" + name, "back-" + name] for name in self.NAMES]
        steps += [["mv", "\u00fcber-" + self.NAMES[0], "\u0436-" + self.NAMES[0]],
                  ["exists", "\u0436-" + self.NAMES[0]]]
        run = self.run_ftpcli("--passive", *self.login(), *commands(*steps))
        self.assertEqual(run.code, 0, run.out + run.err)
        for label, name, res in run.results():
            self.assertEqual(name, "S_OK", label)
        remote = self.server_path(folder)
        self.assertEqual(sorted(os.listdir(remote)),
                         sorted(["\u0436-" + self.NAMES[0]] + ["\u00fcber-" + n for n in self.NAMES[1:]]))
        self.assertIn("/" + folder, run.out.splitlines())  # pwd
        for i, name in enumerate(self.NAMES):
            self.assertEqual(digest(self.local_path("back-" + name)), digest(self.local_path(name)), name)
            # ls prints the server's lines, dir the names of its records: both whole.
            self.assertRegex(run.out, r"(?m)^-\S+ .* %s$" % re.escape("\u00fcber-" + name))
            size = len(("contents %d of " % i + name).encode())
            self.assertRegex(run.out, r"(?m)^file +%d  .*  %s$" % (size, re.escape("\u00fcber-" + name)))
        self.assertEqual(run.result("exists \u0436-" + self.NAMES[0]), ("S_OK", 226))

        # Typed at the prompt (standard input) as well.
        run = self.run_ftpcli(*self.login(), stdin="cd %s\nrm \"\u0436-%s\"\nrm \u00fcber-%s\n" %
                              (folder, self.NAMES[0], self.NAMES[3]))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(sorted(os.listdir(remote)), sorted("\u00fcber-" + n for n in self.NAMES[1:3]))


class Ipv6(Session):
    """The whole session with the server on ::1, named by its bracketed literal;
    the engine's data commands are then EPSV and EPRT."""
    IPV6 = True

    def test_every_form_of_the_host(self):
        port = self.server.address.rsplit(":", 1)[1]
        for host in ("[::1]:" + port, "ftp://[::1]:" + port, "ftp://[::1]:%s?mode=active" % port,
                     "ftp://[0:0:0:0:0:0:0:1]:%s?mode=passive" % port, "localhost:" + port):
            run = self.run_ftpcli(*self.login()[:-1], host, "dir")
            self.assertEqual(run.code, 0, run.out + run.err)
            self.assertEqual(run.results(), [("connect " + host, "S_OK", 220), ("login " + USER, "S_OK", 230),
                                             ("dir", "S_OK", 2), ("disconnect", "S_OK", None)], host)

    def test_a_refused_literal_runs_nothing(self):
        import socket
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
            port = s.getsockname()[1]  # bound but not listening: refused
            run = self.run_ftpcli("[::1]:%d" % port, "noop")
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results(), [("connect [::1]:%d" % port, "FTP_E_CONNECTION_REFUSED", 0)])


class Resume(FtpcliTest):
    """reget, reput, mtime, touch and --preserve against pyftpdlib (REST,
    MDTM and MFMT)."""

    def test_resumed_transfers_and_times(self):
        data = bytes(range(256)) * 400  # 102400 bytes
        write_file(self.server_path("whole.bin"), data)
        write_file(self.local_path("whole.bin"), data[:40000])  # a download broken at 40000
        write_file(self.local_path("up.bin"), data)
        write_file(self.server_path("up.bin"), data[:70000])  # an upload broken at 70000
        os.utime(self.server_path("whole.bin"), (1798194600, 1798194600))  # 2026-12-25T10:30:00Z
        run = self.run_ftpcli("-v", "--passive", "--preserve", *self.login(), *commands(
            "reget whole.bin", "reput up.bin", "reget whole.bin", "mtime whole.bin",
            "touch up.bin 2020-02-29T12:34:56Z", "mtime up.bin", "touch up.bin 2020-02-30T00:00:00Z"))
        self.assertEqual(run.code, 1, run.out + run.err)  # the last one is refused, as it should be
        self.assertEqual(run.results(), [
            ("passive mode", "S_OK", None),
            ("preserve times", "S_OK", None),
            ("connect " + self.server.address, "S_OK", 220),
            ("login " + USER, "S_OK", 230),
            ("reget whole.bin whole.bin", "S_OK", 226),
            ("reput up.bin up.bin", "S_OK", 226),
            ("reget whole.bin whole.bin", "S_OK", 0),  # equal sizes: nothing moves
            ("mtime whole.bin", "S_OK", 213),
            ("touch up.bin 2020-02-29T12:34:56Z", "S_OK", 213),
            ("mtime up.bin", "S_OK", 213),
            ("disconnect", "S_OK", None),
        ], run.out)
        self.assertIn("touch up.bin 2020-02-30T00:00:00Z: the time is not of the form 2026-12-25T10:30:00Z",
                      run.out.splitlines())
        self.assertEqual(digest(self.local_path("whole.bin")), digest(self.server_path("whole.bin")))
        self.assertEqual(digest(self.server_path("up.bin")), digest(self.local_path("up.bin")))
        # Only the missing part moved each way.
        self.assertRegex(run.line("reget whole.bin whole.bin"), r"\(62400 bytes in ")
        self.assertRegex(run.line("reput up.bin up.bin"), r"\(32400 bytes in ")
        # reput asks the remote size once before the upload (ResumePutFile's
        # own), and once after it, ResumePutFile's check of the whole.
        dialogue = [line for line in run.out.splitlines() if line.startswith("> ")]
        stor = dialogue.index("> STOR up.bin")
        begin = dialogue.index("> RETR whole.bin")  # the first reget's, before reput
        end = dialogue.index("> MDTM whole.bin", stor)  # the second reget's SIZE comes first
        self.assertEqual(dialogue[begin:stor].count("> SIZE up.bin"), 1, dialogue)
        self.assertEqual(dialogue[stor:end].count("> SIZE up.bin"), 1, dialogue)
        self.assertIn("2026-12-25T10:30:00Z", run.out.splitlines())
        self.assertIn("2020-02-29T12:34:56Z", run.out.splitlines())
        self.assertEqual(int(os.stat(self.server_path("up.bin")).st_mtime), 1582979696)
        # --preserve: the resumed download took the server's time.
        self.assertEqual(int(os.stat(self.local_path("whole.bin")).st_mtime), 1798194600)


class LocalFolders(FtpcliTest):
    """A folder as the local name of get, getsimple and reget receives the
    file under its remote name, as cp does."""

    def test_a_folder_receives_the_file_under_its_remote_name(self):
        data = bytes(range(256)) * 300
        os.makedirs(self.server_path("sub"))
        write_file(self.server_path("sub/data.bin"), data)
        write_file(self.server_path("small.txt"), b"small")
        write_file(self.server_path("part.bin"), data)
        os.makedirs(self.local_path("into"))
        write_file(self.local_path("into/part.bin"), data[:1000])  # a download broken at 1000
        run = self.run_ftpcli("--passive", *self.login(), *commands(
            "get sub/data.bin into", "getsimple small.txt into/", "reget part.bin into", "get small.txt copy.txt"))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(run.results()[3:], [
            ("get sub/data.bin into/data.bin", "S_OK", 226),
            ("getsimple small.txt into/small.txt", "S_OK", 226),
            ("reget part.bin into/part.bin", "S_OK", 226),
            ("get small.txt copy.txt", "S_OK", 226),  # a name that is no folder is the file's
            ("disconnect", "S_OK", None),
        ], run.out)
        self.assertRegex(run.line("reget part.bin into/part.bin"), r"\(%d bytes in " % (len(data) - 1000))
        self.assertEqual(sorted(os.listdir(self.local)), ["copy.txt", "into"])
        self.assertEqual(sorted(os.listdir(self.local_path("into"))), ["data.bin", "part.bin", "small.txt"])
        for local, remote in (("into/data.bin", "sub/data.bin"), ("into/small.txt", "small.txt"),
                              ("into/part.bin", "part.bin"), ("copy.txt", "small.txt")):
            self.assertEqual(digest(self.local_path(local)), digest(self.server_path(remote)), local)


class Mirror(FtpcliTest):
    """mirror down and -R up, with lftp's option names: a line for each item
    done, the summary, the result, and exit 1 when anything failed."""

    def lines_of(self, run, label):
        """The item lines and the summary a mirror printed before its result."""
        lines = run.out.splitlines()
        end = lines.index(run.line(label))
        start = end
        while start > 0 and not RESULT_LINE.match(lines[start - 1]):
            start -= 1
        # What the command before said of its failure belongs to it.
        while start < end and lines[start].startswith("  "):
            start += 1
        return lines[start:end]

    def test_down_then_up_with_deletes_globs_and_a_dry_run(self):
        os.makedirs(self.server_path("site/sub"))
        for name, data in (("a.txt", b"alpha"), ("sub/b.txt", b"beta!"), ("skip.log", b"log")):
            write_file(self.server_path("site/" + name), data)
        run = self.run_ftpcli("--passive", *self.login(), *commands("mirror site", "mirror -x *.log --delete site"))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(self.lines_of(run, "mirror site")[:-1],
                         ["get a.txt (missing)", "get skip.log (missing)", "mkdir sub (missing)", "get sub/b.txt (missing)"])
        self.assertRegex(self.lines_of(run, "mirror site")[-1], r"^3 files, 13 bytes, 0 deleted, 0 skipped, 0 failed, \d+\.\d\d s$")
        self.assertEqual(run.result("mirror site")[0], "S_OK")
        # The second run: nothing moves; the excluded file is left on both sides.
        self.assertRegex(self.lines_of(run, "mirror -x *.log --delete site")[0],
                         r"^0 files, 0 bytes, 0 deleted, 1 skipped, 0 failed, ")
        for name in ("a.txt", "sub/b.txt", "skip.log"):
            self.assertEqual(digest(self.local_path("site/" + name)), digest(self.server_path("site/" + name)), name)

        # An extra file: kept without --delete, kept over the cap (a failure), then deleted.
        write_file(self.local_path("site/extra.txt"), b"extra")
        run = self.run_ftpcli("--passive", *self.login(), *commands(
            "mirror --delete --max-delete 0 site site", "mirror --delete site site"))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.result("mirror --delete --max-delete 0 site site")[0], "FTP_E_SYNC_INCOMPLETE")
        self.assertIn("failed extra.txt (extra, FTP_E_SYNC_INCOMPLETE)",
                      self.lines_of(run, "mirror --delete --max-delete 0 site site"))
        self.assertEqual(self.lines_of(run, "mirror --delete site site")[0], "rm extra.txt (extra)")
        self.assertFalse(os.path.exists(self.local_path("site/extra.txt")))

        # Up: a dry run changes nothing; then two sessions, temporary names.
        write_file(self.local_path("site/new.txt"), b"new file")
        run = self.run_ftpcli("--passive", *self.login(), *commands(
            "mirror -R --dry-run site", "mirror -R --temp-names --parallel 2 -i *.txt site"))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(self.lines_of(run, "mirror -R --dry-run site")[0], "would put new.txt (missing)")
        self.assertEqual(self.lines_of(run, "mirror -R --temp-names --parallel 2 -i *.txt site")[0], "put new.txt (missing)")
        self.assertEqual(digest(self.server_path("site/new.txt")), digest(self.local_path("site/new.txt")))
        self.assertEqual(sorted(os.listdir(self.server_path("site"))), ["a.txt", "new.txt", "skip.log", "sub"])

    def test_usage_errors(self):
        run = self.run_ftpcli("--passive", *self.login(), *commands(
            "mirror --no-such site", "mirror --parallel 9 site", "mirror a b c"))
        self.assertEqual(run.code, 1, run.out + run.err)
        for label, text in (("mirror --no-such site", "mirror: no option --no-such"),
                            ("mirror --parallel 9 site", "mirror: --parallel takes 1 to 8"),
                            ("mirror a b c", "mirror: takes SOURCE and at most a TARGET")):
            self.assertEqual(run.result(label)[0], "E_INVALIDARG")
            self.assertIn(text, run.out.splitlines())


class Failures(FtpcliTest):
    def test_every_command_runs_and_the_status_says_one_failed(self):
        write_file(self.local_path("keep.txt"), b"an existing local file")
        os.makedirs(self.server_path("taken"), exist_ok=True)
        run = self.run_ftpcli(*self.login(), *commands(
            "get missing.txt keep.txt", "cd nowhere", "rm missing.txt", "size missing.txt", "exists missing.txt",
            "mkdir taken", "put no-such-local-file remote.txt", "dir nowhere", "mv missing.txt other.txt",
            "noop"))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results()[2:], [
            ("get missing.txt keep.txt", "FTP_E_FILE_NOT_FOUND", 550),
            ("cd nowhere", "FTP_E_FILE_NOT_FOUND", 550),
            ("rm missing.txt", "FTP_E_FILE_NOT_FOUND", 550),
            ("size missing.txt", "FTP_E_FILE_NOT_FOUND", 550),  # GetFileSize64: SIZE, then one listing
            ("exists missing.txt", "FTP_E_FILE_NOT_FOUND", 550),
            ("mkdir taken", "FTP_E_DIRECTORY_NOT_CREATED", 550),
            ("put no-such-local-file remote.txt", "FTP_E_LOCAL_OPEN_FAILED", 0),
            ("dir nowhere", "FTP_E_FILE_NOT_FOUND", -1),
            ("mv missing.txt other.txt", "FTP_E_FILE_NOT_FOUND", 550),
            ("noop", "S_OK", 200),
            ("disconnect", "S_OK", None),
        ])
        self.assertIn("FTP_E_FILE_NOT_FOUND (0xC0040603)", run.line("get missing.txt keep.txt"))
        # A failure the server answered is described by the reply that
        # refused (the component's error object); one that sent nothing by
        # what did fail.
        lines = run.out.splitlines()
        after = {line.split(":")[0]: lines[i + 1] if i + 1 < len(lines) else "" for i, line in enumerate(lines)}
        for label, method, command in (("cd nowhere", "SetWorkingDirectory", "CWD nowhere"),
                                       ("rm missing.txt", "DeleteFile", "DELE missing.txt"),
                                       ("mkdir taken", "CreateDirectory", "MKD taken"),
                                       ("mv missing.txt other.txt", "RenameFile", "RNFR missing.txt")):
            self.assertRegex(after[label], r"^  %s: the server refused %s: 550 .*\.$" % (method, command), label)
        self.assertRegex(after["put no-such-local-file remote.txt"],
                         r"^  PutFile: cannot open no-such-local-file: %s\.$" % NO_SUCH_FILE)
        self.assertFalse(after["noop"].startswith("  "))
        # A failed download leaves the file it would have replaced alone.
        with open(self.local_path("keep.txt"), "rb") as f:
            self.assertEqual(f.read(), b"an existing local file")
        self.assertEqual(os.listdir(self.local), ["keep.txt"])

    def test_a_local_failure_shows_the_systems_reason_and_no_reply(self):
        # The last reply read was a success (SIZE's 213, TYPE's 200): it says
        # nothing of why the call failed, the system does.
        write_file(self.server_path("six.txt"), b"six!!\n")
        run = self.run_ftpcli(*self.login(), *commands(
            "get six.txt no-such-folder/six.txt", "put no-such-local-file remote.txt", "get six.txt .", "cd nowhere"))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual([r[:2] for r in run.results()[2:-1]], [
            ("get six.txt no-such-folder/six.txt", "FTP_E_LOCAL_CREATE_FAILED"),
            ("put no-such-local-file remote.txt", "FTP_E_LOCAL_OPEN_FAILED"),
            ("get six.txt ./six.txt", "S_OK"),  # a folder means "into that folder"
            ("cd nowhere", "FTP_E_FILE_NOT_FOUND"),
        ], run.out)
        lines = run.out.splitlines()
        after = {line.split(":")[0]: lines[i + 1] for i, line in enumerate(lines[:-1])}
        self.assertRegex(after["get six.txt no-such-folder/six.txt"],
                         r"^  GetFile: cannot create no-such-folder[/\\]six.txt: %s\.$" % NO_SUCH_FILE)
        self.assertRegex(after["put no-such-local-file remote.txt"],
                         r"^  PutFile: cannot open no-such-local-file: %s\.$" % NO_SUCH_FILE)
        self.assertFalse(after["get six.txt ./six.txt"].startswith("  "), run.out)
        self.assertRegex(after["cd nowhere"], r"^  SetWorkingDirectory: the server refused CWD nowhere: 550 ")
        self.assertEqual([line for line in lines if "the server refused" in line], [after["cd nowhere"]])
        self.assertFalse([line for line in lines if line.startswith("  local:")], run.out)

    def test_argument_checks_show_their_codes(self):
        # Empty arguments can be typed at the prompt; the COM layer refuses
        # them with its argument-check codes, the engine a line too long.
        long_name = "x" * 300
        run = self.run_ftpcli(*self.login(), stdin="\n".join([
            'get ""', 'put "" remote', 'cd ""', 'mkdir ""', 'mv a ""', 'rm ""', "cd " + long_name, "noop", ""]))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results()[2:-1], [
            ('get "" ""', "E_INVALIDARG", -400003),
            ('put "" remote', "E_INVALIDARG", -400002),
            ('cd ""', "E_INVALIDARG", -400000),
            ('mkdir ""', "E_INVALIDARG", -400000),
            ('mv a ""', "E_INVALIDARG", -400004),
            ('rm ""', "E_INVALIDARG", -400004),
            ("cd " + long_name, "E_INVALIDARG", 0),
            ("noop", "S_OK", 200),
        ])
        self.assertIn("pnRes -400003 (FTP_ARG_EMPTY_REMOTE_NAME)", run.line('get "" ""'))
        self.assertIn("pnRes -400002 (FTP_ARG_EMPTY_LOCAL_NAME)", run.line('put "" remote'))
        self.assertIn("pnRes -400000 (FTP_ARG_EMPTY_PATH)", run.line('cd ""'))
        self.assertIn("pnRes -400004 (FTP_ARG_EMPTY_ARGUMENT)", run.line('rm ""'))

    def test_a_refused_connection_runs_nothing(self):
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # bound but not listening: refused
            run = self.run_ftpcli("127.0.0.1:%d" % port, "noop")
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results(), [("connect 127.0.0.1:%d" % port, "FTP_E_CONNECTION_REFUSED", 0)])

    def test_a_failed_login_runs_nothing(self):
        run = self.run_ftpcli(*self.login(), "noop", env=self.env("not-" + self.password))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results()[1:], [("login " + USER, "FTP_E_NOT_LOGGED_IN", 530),
                                             ("disconnect", "S_OK", None)])


class StallingServer:
    """One session on a loopback port that answers a download's commands,
    sends the first bytes and then falls silent on both connections."""

    def __init__(self):
        import socket
        import threading
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        try:
            self.answer()
        except OSError:  # stop() closed the sockets
            pass

    def answer(self):
        import socket
        control, _ = self.listener.accept()
        self.held.append(control)
        control.sendall(b"220 ready\r\n")
        data_listener = None
        for line in control.makefile("rb"):
            word = line.split(b" ")[0].strip().upper()
            if word == b"PASV":
                data_listener = socket.socket()
                data_listener.bind(("127.0.0.1", 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                control.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255))
            elif word == b"RETR":
                data, _ = data_listener.accept()
                data_listener.close()
                self.held.append(data)
                control.sendall(b"150 Here it comes.\r\n")
                data.sendall(b"the first bytes, then nothing")
            else:
                control.sendall({b"USER": b"331 Password?\r\n", b"PASS": b"230 In.\r\n", b"TYPE": b"200 Ok.\r\n",
                                 b"SIZE": b"213 100000\r\n", b"QUIT": b"221 Bye.\r\n"}.get(word, b"500 No.\r\n"))

    def stop(self):
        import socket
        for s in self.held:
            s.shutdown(socket.SHUT_RDWR)
            s.close()
        self.listener.close()
        self.thread.join(10)


class Dialogue(FtpcliTest):
    """-v, --log and --timeout: the object's events, LogFile and Timeout."""

    def test_verbose_prints_the_dialogue_with_the_password_masked(self):
        run = self.run_ftpcli("-v", *self.login(), "noop")
        self.assertEqual(run.code, 0, run.out + run.err)
        lines = run.out.splitlines()
        dialogue = [line for line in lines if line.startswith(("> ", "< "))]
        self.assertTrue(dialogue and dialogue[0].startswith("< 220"), dialogue)
        self.assertIn("> USER " + USER, dialogue)
        self.assertIn("> PASS ****", dialogue)
        self.assertIn("> NOOP", dialogue)
        self.assertIn("> QUIT", dialogue)
        for sent, answer in (("> USER " + USER, "< 331"), ("> PASS ****", "< 230"), ("> NOOP", "< 200")):
            self.assertTrue(dialogue[dialogue.index(sent) + 1].startswith(answer), (sent, dialogue))
        # The results are printed as without -v.
        self.assertEqual(run.results()[2:], [("noop", "S_OK", 200), ("disconnect", "S_OK", None)])

    def test_passive_unless_asked_otherwise(self):
        write_file(self.server_path("mode.txt"), b"mode")
        port = self.server.address.rsplit(":", 1)[1]
        cases = [
            ([], self.server.address, "> PASV", None),
            (["--passive"], self.server.address, "> PASV", ("passive mode", "S_OK", None)),
            (["--active"], self.server.address, "> PORT ", ("active mode", "S_OK", None)),
            (["--active"], "ftp://127.0.0.1:%s?mode=passive" % port, "> PASV", ("active mode", "S_OK", None)),
        ]
        for options, host, command, shown in cases:
            with self.subTest(options=options, host=host):
                run = self.run_ftpcli("-v", *options, "--user", USER, host, "get", "mode.txt")
                self.assertEqual(run.code, 0, run.out + run.err)
                sent = [line for line in run.out.splitlines() if line.startswith("> ")]
                self.assertTrue(any(line.startswith(command) for line in sent), sent)
                self.assertEqual(run.results()[0], shown or ("connect " + host, "S_OK", 220))

    def test_no_dialogue_without_verbose(self):
        run = self.run_ftpcli(*self.login(), "noop")
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertFalse([line for line in run.out.splitlines() if line.startswith(("> ", "< "))])

    def test_server_text_reaches_the_terminal_escaped(self):
        # Names and replies are the server's to choose: an escape sequence in
        # them would steer the terminal, a bare CR would print over a line.
        folder = "box\x1b[7m"
        name = "red\x1b[31mname\r> forged.txt"
        os.makedirs(self.server_path(folder))
        write_file(os.path.join(self.server_path(folder), name), b"x")
        run = self.run_ftpcli("-v", "--passive", *self.login(), *commands(["cd", folder], "pwd", "ls", "dir"))
        self.assertEqual(run.code, 0, run.out + run.err)
        shown_folder, shown_name = "box\\x1b[7m", "red\\x1b[31mname\\x0d> forged.txt"
        lines = run.out.splitlines()
        self.assertIn("/" + shown_folder, lines)  # pwd
        self.assertIn('< 257 "/%s" is the current directory.' % shown_folder, lines)  # -v
        self.assertIn("cd %s: S_OK, pnRes 250" % shown_folder, lines)
        self.assertRegex(run.out, r"(?m)^-\S+ .* %s$" % re.escape(shown_name))  # ls
        # dir: the name as the component's MLSD parser gives it (it ends at the CR).
        self.assertRegex(run.out, r"(?m)^file +1  .*  %s$" % re.escape(shown_name.split("\\x0d")[0]))
        for control in ("\x1b", "\r", "\x07"):
            self.assertNotIn(control, run.out)

    def test_a_download_that_stalls_says_no_data_came(self):
        server = StallingServer()
        try:
            run = self.run_ftpcli("--passive", "--timeout", "1", *self.login()[:-1], server.address, "get", "stalled.bin")
        finally:
            server.stop()
        self.assertEqual(run.code, 1, run.out + run.err)
        lines = run.out.splitlines()
        result = [i for i, line in enumerate(lines) if line.startswith("get stalled.bin stalled.bin: ")]
        self.assertEqual(len(result), 1, run.out)
        self.assertNotRegex(lines[result[0]], ": S_OK", run.out)
        self.assertRegex(lines[result[0] + 1], r"^  GetFile: .* within 1 second\.$", run.out)

    def test_log_file_takes_the_dialogue(self):
        log = "session.log"  # in the working folder, a name both systems read alike
        write_file(self.server_path("small.txt"), b"small")
        run = self.run_ftpcli("--log", log, *self.login(), *commands("get small.txt", "noop"))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(run.results()[0], ("log " + log, "S_OK", None))
        with open(self.local_path(log), "rb") as f:
            text = f.read().decode()
        self.assertNoPassword(text)
        lines = text.split("\r\n")
        self.assertEqual(lines[-1], "")
        marks = [re.sub(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \d+\.\d+ ", "", line) for line in lines[:-1]]
        self.assertTrue(marks[0].startswith("* connected to "), marks)
        for expected in ("> USER " + USER, "> PASS ****", "> RETR small.txt", "> NOOP", "> QUIT"):
            self.assertIn(expected, marks)
        self.assertTrue(any(m.startswith("* transfer finished: 5 bytes in ") for m in marks), marks)
        self.assertTrue(all(m[:2] in ("> ", "< ", "* ") for m in marks), marks)

    def test_a_log_file_that_cannot_be_opened_runs_nothing(self):
        log = "no-such-folder/session.log"
        run = self.run_ftpcli("--log", log, *self.login(), "noop")
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results(), [("log " + log, "FTP_E_LOCAL_CREATE_FAILED", None)])
        self.assertRegex(run.out.splitlines()[-1],
                         r"^  LogFile: cannot open the log file no-such-folder[/\\]session.log: %s\.$" % NO_SUCH_FILE)

    def test_timeout(self):
        import socket
        run = self.run_ftpcli("--timeout", "0", *self.login(), "noop")
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results(), [("timeout 0", "E_INVALIDARG", None)])
        self.assertEqual(run.out.splitlines()[-1], "  Timeout: the time-out must be 1 to 3600 seconds, not 0.")
        run = self.run_ftpcli("--timeout", "soon", *self.login(), "noop")
        self.assertEqual(run.code, 2, run.out + run.err)
        self.assertIn("--timeout takes a whole number of seconds", run.err)
        # A server that accepts and never greets: the greeting's wait is the Timeout.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            port = s.getsockname()[1]
            start = time.time()
            run = self.run_ftpcli("--timeout", "1", "127.0.0.1:%d" % port, "noop")
            seconds = time.time() - start
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results(), [("timeout 1", "S_OK", None),
                                         ("connect 127.0.0.1:%d" % port, "FTP_E_CONNECTION_LOST", 0)])
        self.assertEqual(run.out.splitlines()[-1], "  Connect: the server's greeting did not come within 1 second.")
        self.assertLess(seconds, 9)  # the default would wait 10 s


class Usage(FtpcliTest):
    def usage_error(self, *args, message):
        run = self.run_ftpcli(*args)
        self.assertEqual(run.code, 2, run.out + run.err)
        self.assertIn(message, run.err)
        self.assertIn("usage: ftpcli", run.err)
        self.assertNotIn("connect", run.out)  # refused before anything was sent
        return run

    def test_help_names_the_password_sources(self):
        run = self.run_ftpcli("--help")
        self.assertEqual(run.code, 0, run.err)
        for text in ("usage: ftpcli", "FTPCLI_PASSWORD", "--password-file FILE", "never taken from the command line",
                     "getsimple REMOTE [LOCAL]", "Exit status"):
            self.assertIn(text, run.out)

    def test_errors(self):
        address = self.server.address
        cases = [
            ((), "no HOST given"),
            (("--bogus", address, "noop"), "unknown option --bogus"),
            (("--user",), "--user needs a value"),
            (("--active", "--passive", address, "noop"), "--active and --passive exclude each other"),
            ((address, "frobnicate"), "unknown command frobnicate"),
            ((address, "mv", "a"), "usage: mv OLD NEW"),
            ((address, "pwd", "extra"), "usage: pwd"),
            ((address, "noop", ";", "get"), "usage: get REMOTE [LOCAL]"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.usage_error(*args, message=message)

    def test_no_password_on_the_command_line(self):
        secret = self.password  # never printed back
        address = self.server.address
        for args in (("--password", secret, address, "noop"), ("--password=" + secret, address, "noop"),
                     ("-p", secret, address), ("--user", USER, "--passwd=" + secret, address),
                     ("%s:%s@%s" % (USER, secret, address), "noop")):
            with self.subTest(args=args[0][:10]):
                run = self.usage_error(*args, message="")
                self.assertRegex(run.err, "never taken from the command line|holds no user or password")


class Passwords(FtpcliTest):
    def write_password_file(self, text):
        path = os.path.join(self.base, "password-" + secrets.token_hex(4))
        write_file(path, text.encode())
        return path

    def logs_in(self, run):
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(run.result("login " + USER), ("S_OK", 230))

    def test_from_the_environment(self):
        self.logs_in(self.run_ftpcli(*self.login(), "noop", env=self.env(self.password)))

    def test_from_a_file(self):
        for text in (self.password, self.password + "\n", self.password + "\r\nsecond line\n"):
            with self.subTest(ending=text[len(self.password):][:2]):
                path = self.write_password_file(text)
                self.logs_in(self.run_ftpcli("--password-file", path, *self.login(), "noop", env=self.env()))

    def test_the_file_comes_before_the_environment(self):
        path = self.write_password_file(self.password)
        self.logs_in(self.run_ftpcli("--password-file=" + path, *self.login(), "noop", env=self.env("wrong")))

    def test_a_source_that_gives_none(self):
        cases = [
            (["--password-file", os.path.join(self.base, "absent")], self.env(), "cannot read the password file"),
            (["--password-file", self.write_password_file("\n")], self.env(), "is empty"),
            ([], self.env(""), "FTPCLI_PASSWORD is empty"),
            # No terminal to ask on: the tests run without one.
            ([], self.env(), "no password for " + USER),
        ]
        for options, env, message in cases:
            with self.subTest(message=message):
                run = self.run_ftpcli(*options, *self.login(), "noop", env=env)
                self.assertEqual(run.code, 2, run.out + run.err)
                self.assertIn(message, run.err)
                self.assertNotIn("connect", run.out)

    def test_anonymous_needs_none(self):
        for user in ([], ["--user", "anonymous"], ["--user", "Anonymous"]):
            with self.subTest(user=user):
                run = self.run_ftpcli(*user, self.server.address, "noop", env=self.env())
                self.assertEqual(run.code, 0, run.out + run.err)
                self.assertEqual(run.results()[1:], [
                    ("user anonymous", "FTP_S_PASSWORD_REQUIRED", 331),
                    ("password for anonymous", "S_OK", 230),
                    ("noop", "S_OK", 200),
                    ("disconnect", "S_OK", None),
                ])


class Terminal:
    """ftpcli on a pseudo-terminal of its own: what it wrote, and its exit status."""

    def __init__(self, command, cwd, env, columns=80):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            # The window's size before the program starts, as a terminal of that width has it.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            os.execve(command[0], command, dict(env, TERM="xterm"))
        self.output = b""

    def read_until(self, pattern, timeout=60):
        deadline = time.time() + timeout
        while not re.search(pattern, self.output.decode(errors="replace")):
            if time.time() > deadline or not self._read(deadline - time.time()):
                raise AssertionError("never saw %r in %r" % (pattern, self.output))
        return self.output.decode(errors="replace")

    def write(self, text):
        os.write(self.fd, text.encode())

    def interrupt(self):
        os.kill(self.pid, signal.SIGINT)

    def finish(self, timeout=60):
        deadline = time.time() + timeout
        while self._read(deadline - time.time()):
            pass
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        while pid == 0 and time.time() < deadline:
            time.sleep(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
        # How the program left the terminal: line mode and echo, as a shell needs them.
        self.cooked_at_end = self.echoes() and bool(termios.tcgetattr(self.fd)[3] & termios.ICANON)
        os.close(self.fd)
        if pid == 0:  # still waiting for something: a failure, not a hang of the suite
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            raise AssertionError("ftpcli did not end; it wrote %r" % self.output)
        return os.waitstatus_to_exitcode(status), self.output.decode(errors="replace").replace("\r\n", "\n")

    def wait_for_raw_mode(self, timeout=20):
        """Until the program reads key by key (a line editor has the terminal):
        keys written before would reach the terminal's own line editing."""
        deadline = time.time() + timeout
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.time() > deadline:
                raise AssertionError("the terminal never left line mode; it showed %r" % self.output)
            time.sleep(0.02)

    def echoes(self):
        """Whether the terminal echoes what is typed (the master sees the slave's settings)."""
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def _read(self, timeout):
        if timeout <= 0 or not select.select([self.fd], [], [], timeout)[0]:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the other side is closed
            return False
        self.output += data
        return bool(data)


class Prompt(FtpcliTest):
    def test_the_password_prompt_does_not_echo(self):
        term = Terminal(self.command(self.login() + ["noop"]), self.local, self.env())
        term.read_until("Password for %s: " % USER)
        self.assertFalse(term.echoes())  # already off: a password typed at once is neither shown nor lost
        term.write(self.password + "\n")
        code, out = term.finish()
        self.assertEqual(code, 0, out)
        self.assertNoPassword(out)
        self.assertIn("login %s: S_OK, pnRes 230" % USER, out)

    def test_the_prompt_reads_commands(self):
        term = Terminal(self.command(self.login()), self.local, self.env(self.password))
        term.read_until("ftpcli> ")
        term.write("pwd\n")
        term.read_until(r"pwd: S_OK, pnRes 257\s+ftpcli> ")
        term.write("quit\n")
        code, out = term.finish()
        self.assertEqual(code, 0, out)
        self.assertIn("disconnect: S_OK", out)

    def test_the_prompt_edits_lines_and_recalls_them(self):
        term = Terminal(self.command(self.login()), self.local, self.env(self.password))
        term.read_until("ftpcli> ")
        # A typo rubbed out, then the line recalled with the Up arrow and with Ctrl-P.
        term.wait_for_raw_mode()
        term.write("pwx\x7fd\r")
        term.read_until(r"pwd: S_OK, pnRes 257[^$]*ftpcli> ")
        term.wait_for_raw_mode()
        term.write("\x1b[A\r")
        term.read_until(r"(pwd: S_OK, pnRes 257[^$]*){2}ftpcli> ")
        term.wait_for_raw_mode()
        term.write("\x10\r")
        term.read_until(r"(pwd: S_OK, pnRes 257[^$]*){3}ftpcli> ")
        # Ctrl-A to the start of the line, Ctrl-E to its end.
        term.wait_for_raw_mode()
        term.write("oo\x01n\x05p\r")
        term.read_until(r"noop: S_OK, pnRes 200[^$]*ftpcli> ")
        # Ctrl-R finds an earlier line by what it holds.
        term.wait_for_raw_mode()
        term.write("\x12pw\r")
        term.read_until(r"(pwd: S_OK, pnRes 257[^$]*){4}ftpcli> ")
        term.wait_for_raw_mode()
        term.write("quit\r")
        code, out = term.finish()
        self.assertEqual(code, 0, out)
        self.assertIn("disconnect: S_OK", out)
        self.assertNotIn("unknown command", out)

    def test_ctrl_c_at_the_prompt_leaves_the_terminal_as_it_was(self):
        term = Terminal(self.command(self.login()), self.local, self.env(self.password))
        term.read_until("ftpcli> ")
        term.write("no")  # a line half typed, the terminal in the editor's hands
        term.read_until("ftpcli> no")
        term.wait_for_raw_mode()
        term.interrupt()
        code, out = term.finish()
        self.assertEqual(code, 130, out)
        self.assertTrue(term.cooked_at_end)
        self.assertNotIn("disconnect:", out)


class Interactive(FtpcliTest):
    def test_commands_from_standard_input(self):
        write_file(self.local_path("tiny.txt"), b"tiny")
        run = self.run_ftpcli(*self.login(), stdin="\n".join([
            "mkdir box; cd box", "", "   put tiny.txt   ", "dir", "bogus word", 'cd "unclosed', "noop", "quit",
            "rmdir never-run", ""]))
        self.assertEqual(run.code, 1, run.out + run.err)  # the two lines it could not take count as failures
        self.assertEqual(run.results()[2:], [
            ("mkdir box", "S_OK", 257),
            ("cd box", "S_OK", 250),
            ("put tiny.txt tiny.txt", "S_OK", 226),
            ("dir", "S_OK", 1),
            ("noop", "S_OK", 200),
            ("disconnect", "S_OK", None),
        ])
        self.assertIn("unknown command bogus", run.err)
        self.assertIn("unclosed quote", run.err)
        self.assertNotIn("ftpcli> ", run.out)  # no prompt when the input is no terminal
        self.assertEqual(os.listdir(self.server_path("box")), ["tiny.txt"])

    def test_the_end_of_input_ends_the_session(self):
        run = self.run_ftpcli(*self.login(), stdin="noop\n")
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(run.results()[2:], [("noop", "S_OK", 200), ("disconnect", "S_OK", None)])


class Progress(FtpcliTest):
    # Slow enough that a transfer can be watched and interrupted.
    RATE = 512 * 1024
    SIZE = 8 * 1024 * 1024

    def setUp(self):
        super().setUp()
        self.data = secrets.token_bytes(self.SIZE)
        write_file(self.server_path("slow.bin"), self.data)

    @unittest.skipIf(UNDER_WINE, "Wine paints a terminal through its own console, escape sequence by escape sequence")
    def test_a_bar_on_a_terminal_and_ctrl_c_aborts(self):
        write_file(self.local_path("slow.bin"), b"kept when the download fails")
        term = Terminal(self.command(self.login() + commands("get slow.bin", "noop")), self.local,
                        self.env(self.password))
        # Percentage, bar, bytes so far of the total, rate and time left, moving.
        screen = term.read_until(r"\r +\d+% \[#*\s*\] \d+(\.\d)? [KM]iB / 8\.0 MiB \d+(\.\d)? [KM]?i?B/s \d+:\d\d left")
        self.assertIn("login %s: S_OK" % USER, screen)
        term.interrupt()
        code, out = term.finish()
        self.assertEqual(code, 130, out)
        self.assertRegex(out, r"\r *\rget slow.bin slow.bin: FTP_E_TRANSFER_ABORTED \(0xC0040524\), pnRes \d+ ")
        self.assertIn("(Ctrl-C: Abort sent)", out)
        self.assertIn("interrupted: the remaining commands are not run", out)
        self.assertNotIn("noop:", out)
        self.assertIn("disconnect: S_OK", out)
        with open(self.local_path("slow.bin"), "rb") as f:
            self.assertEqual(f.read(), b"kept when the download fails")
        self.assertEqual(os.listdir(self.local), ["slow.bin"])  # no temporary file left beside it

    @staticmethod
    def bar_draws(out):
        """What each draw of the bar wrote: the pieces between carriage returns
        that hold no line end (the result lines end in one)."""
        return [piece for piece in out.split("\r")[1:-1] if "\n" not in piece]

    @staticmethod
    def rate(text):
        """The bytes a second of a rate as the bar shows it ("512.0 KiB/s")."""
        number, unit = re.search(r"(\d+(?:\.\d)?) (B|KiB|MiB|GiB)/s", text).groups()
        return float(number) * {"B": 1, "KiB": 1024, "MiB": 1024 ** 2, "GiB": 1024 ** 3}[unit]

    @unittest.skipIf(UNDER_WINE, "Wine paints a terminal through its own console, escape sequence by escape sequence")
    def test_the_bar_never_wraps_on_a_narrow_terminal(self):
        for columns in (40, 24):
            with self.subTest(columns=columns):
                term = Terminal(self.command(self.login() + ["get", "slow.bin"]), self.local, self.env(self.password),
                                columns=columns)
                term.read_until(r"\r[^\r\n]*iB[^\r\n]*\r[^\r\n]*iB[^\r\n]*\r")  # a few draws
                term.interrupt()
                code, out = term.finish()
                self.assertEqual(code, 130, out)
                draws = [d for d in self.bar_draws(out) if d.strip()]
                self.assertTrue(draws, out)
                for draw in self.bar_draws(out):
                    self.assertLess(len(draw), columns, draw)
                if columns == 40:  # room for the total and the time left, not for the bar
                    self.assertRegex(draws[-1], r"^ *\d+% \d+\.\d [KM]iB / 8\.0 MiB \d+:\d\d left *$")

    @unittest.skipIf(UNDER_WINE, "Wine paints a terminal through its own console, escape sequence by escape sequence")
    def test_a_resumed_download_rates_only_its_own_bytes(self):
        have = self.SIZE - 2 * self.RATE  # two seconds to go
        write_file(self.local_path("slow.bin"), self.data[:have])
        term = Terminal(self.command(self.login() + ["reget", "slow.bin"]), self.local, self.env(self.password),
                        columns=120)
        code, out = term.finish(timeout=120)
        self.assertEqual(code, 0, out)
        self.assertIn("reget slow.bin slow.bin: S_OK, pnRes 226 (%d bytes in " % (self.SIZE - have), out)
        rated = [d for d in self.bar_draws(out) if "B/s" in d]
        self.assertTrue(rated, out)
        # The server sends at RATE: counting the 7 MiB already there would
        # show tens of MiB a second, and no time left worth the name.
        for draw in rated:
            self.assertRegex(draw, r"/ 8\.0 MiB")
            self.assertLess(self.rate(draw), 4 * self.RATE, draw)
        self.assertTrue(any(re.search(r" 0:0[1-9] left", d) for d in rated), rated)
        self.assertEqual(digest(self.local_path("slow.bin")), digest(self.server_path("slow.bin")))

    def test_ctrl_c_aborts_an_upload_without_a_terminal(self):
        write_file(self.local_path("up.bin"), self.data)
        proc = subprocess.Popen(self.command(self.login() + commands("put up.bin", "noop")), cwd=self.local,
                                env=self.env(self.password), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        deadline = time.time() + 30
        while (not os.path.exists(self.server_path("up.bin")) or os.path.getsize(self.server_path("up.bin")) == 0) \
                and time.time() < deadline:
            time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        out = out.decode().replace("\r\n", "\n")
        self.assertNoPassword(out + err.decode())
        self.assertEqual(proc.returncode, 130, out + err.decode())
        self.assertIn("put up.bin up.bin: FTP_E_TRANSFER_ABORTED", out)
        self.assertNotIn("noop:", out)
        self.assertNotIn("\r", out)
        self.assertNotIn("%", out)  # no bar when the output is no terminal

    @unittest.skipIf(UNDER_WINE, "Wine holds a Ctrl-C back while the program's thread is blocked reading a pipe,"
                     " until the read returns")
    def test_ctrl_c_between_commands_ends_the_program(self):
        # The watch of the transfers lives as long as the session; outside a
        # call its Ctrl-C ends the program at once, with status 130.
        write_file(self.server_path("small.bin"), self.data[:1024])
        proc = subprocess.Popen(self.command(self.login()), cwd=self.local, env=self.env(self.password),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        proc.stdin.write(b"get small.bin\n")
        proc.stdin.flush()
        out = b""
        while b"get small.bin small.bin: " not in out:
            line = proc.stdout.readline()
            if not line:
                break
            out += line
        self.assertIn(b"get small.bin small.bin: S_OK", out)
        proc.send_signal(signal.SIGINT)
        # Were the signal taken, the end of the input would end the session in order.
        rest, err = proc.communicate(timeout=60)
        out = (out + rest).decode().replace("\r\n", "\n")
        self.assertEqual(proc.returncode, 130, out + err.decode())
        self.assertNotIn("disconnect:", out)

    def test_no_bar_without_a_terminal(self):
        small = self.data[:self.RATE]
        write_file(self.server_path("second.bin"), small)
        run = self.run_ftpcli(*self.login(), *commands("get second.bin", "getsimple second.bin simple.bin"))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertNotIn("%", run.out)
        self.assertNotIn("\r", run.out)
        self.assertRegex(run.line("get second.bin second.bin"), r"\(%d bytes in \d+\.\d\d s, .*/s\)$" % len(small))
        self.assertEqual(digest(self.local_path("simple.bin")), digest(self.server_path("second.bin")))


class StandardOutput(FtpcliTest):
    """cat and get REMOTE -: the file, and nothing else, on standard output."""

    # Every byte value, line ends of both kinds, and more than a pipe holds.
    DATA = bytes(range(256)) * 1200 + b"line\r\nline\nend"

    def setUp(self):
        super().setUp()
        write_file(self.server_path("data.bin"), self.DATA)
        write_file(self.server_path("small.txt"), b"small\n")

    def test_the_file_alone_on_standard_output(self):
        cases = [
            (["cat data.bin"], self.DATA, ["cat data.bin"]),
            (["get data.bin -"], self.DATA, ["get data.bin -"]),
            (["cat small.txt", "pwd", "get data.bin -"], b"small\n" + self.DATA, ["cat small.txt", "pwd", "get data.bin -"]),
        ]
        for steps, expected, labels in cases:
            with self.subTest(steps=steps):
                run = self.run_ftpcli(*self.login(), *commands(*steps))
                self.assertEqual(run.code, 0, run.err)
                self.assertEqual(run.raw_out, expected)
                # Everything else went to standard error, the results as ever.
                results = Run(run.code, run.err, "").results()
                self.assertEqual([r[0] for r in results], ["connect " + self.server.address, "login " + USER]
                                 + labels + ["disconnect"], run.err)
                self.assertTrue(all(r[1] == "S_OK" for r in results), run.err)
                self.assertIn("%s: S_OK, pnRes 226 (%d bytes in " % (labels[-1], len(self.DATA)), run.err)
        self.assertEqual(os.listdir(self.local), [])  # no file left behind

    def test_a_failure_prints_nothing_on_standard_output(self):
        run = self.run_ftpcli(*self.login(), "cat", "missing.txt")
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.raw_out, b"")
        self.assertIn("cat missing.txt: FTP_E_FILE_NOT_FOUND (0xC0040603), pnRes 550", run.err)
        self.assertIn("  GetFile: the server refused RETR missing.txt: 550 ", run.err)

    def test_at_the_prompt_only_the_command_moves_aside(self):
        run = self.run_ftpcli(*self.login(), stdin="cat small.txt\npwd\n")
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertRegex(run.out, r"login %s: S_OK, pnRes 230\nsmall\n/\npwd: S_OK" % USER)
        self.assertIn("cat small.txt: S_OK, pnRes 226", run.err)
        self.assertNotIn("cat small.txt:", run.out)

    def test_a_reader_that_goes_fails_the_download(self):
        big = secrets.token_bytes(8 * 1024 * 1024)
        write_file(self.server_path("big.bin"), big)
        proc = subprocess.Popen(self.command(self.login() + ["cat", "big.bin", ";", "noop"]), cwd=self.local,
                                env=self.env(self.password), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.assertEqual(proc.stdout.read(1000), big[:1000])
        proc.stdout.close()  # as head does
        err = proc.stderr.read().decode(errors="replace").replace("\r\n", "\n")
        proc.stderr.close()
        proc.wait(60)
        self.assertNoPassword(err)
        self.assertEqual(proc.returncode, 1, err)  # neither a signal nor a hang
        self.assertIn("cat big.bin: FTP_E_LOCAL_WRITE_FAILED", err)
        self.assertIn("  local: standard output: ", err)
        self.assertIn("noop: S_OK, pnRes 200", err)  # the session goes on


class ManyFiles(FtpcliTest):
    """mget and mput by pattern, and lcd."""

    def test_mget_takes_the_remote_files_a_pattern_matches(self):
        for name in ("a.txt", "b.txt", "c.bin", ".hidden.txt", "sub/d.txt", "sub/e.bin", "caf\u00e9.txt"):
            os.makedirs(os.path.dirname(self.server_path("pick/" + name)), exist_ok=True)
            write_file(self.server_path("pick/" + name), ("contents of " + name).encode())
        os.makedirs(self.server_path("pick/folder.txt"))  # a folder is no file to get
        run = self.run_ftpcli(*self.login(), "cd", "pick", ";", "mget", "*.txt", "sub/*.bin", "*.none")
        self.assertEqual(run.code, 1, run.out + run.err)  # the last pattern matched nothing
        self.assertEqual([r[:2] for r in run.results()[3:]], [
            ("get a.txt a.txt", "S_OK"),
            ("get b.txt b.txt", "S_OK"),
            ("get caf\u00e9.txt caf\u00e9.txt", "S_OK"),
            ("get sub/e.bin e.bin", "S_OK"),
            ("disconnect", "S_OK"),
        ], run.out)
        lines = run.out.splitlines()
        self.assertIn("mget *.txt: 3 files", lines)
        self.assertIn("mget sub/*.bin: 1 file", lines)
        self.assertIn("mget *.none: no remote file matches", lines)
        self.assertEqual(sorted(os.listdir(self.local)), ["a.txt", "b.txt", "caf\u00e9.txt", "e.bin"])
        for local, remote in (("a.txt", "a.txt"), ("caf\u00e9.txt", "caf\u00e9.txt"), ("e.bin", "sub/e.bin")):
            self.assertEqual(digest(self.local_path(local)), digest(self.server_path("pick/" + remote)), local)

    def test_mput_sends_the_local_files_a_pattern_matches(self):
        for name in ("x1.log", "x2.log", "y.txt", ".h.log", "logs/z.log", "\u00fcber.log"):
            os.makedirs(os.path.dirname(self.local_path(name)), exist_ok=True)
            write_file(self.local_path(name), ("contents of " + name).encode())
        os.makedirs(self.local_path("folder.log"))
        run = self.run_ftpcli(*self.login(), *commands("mkdir up", "cd up", "mput *.log logs/*", "mput nothing*"))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual([r[:2] for r in run.results()[4:]], [
            ("put x1.log x1.log", "S_OK"),
            ("put x2.log x2.log", "S_OK"),
            ("put \u00fcber.log \u00fcber.log", "S_OK"),
            ("put logs/z.log z.log", "S_OK"),
            ("disconnect", "S_OK"),
        ], run.out)
        lines = run.out.splitlines()
        self.assertIn("mput *.log: 3 files", lines)
        self.assertIn("mput logs/*: 1 file", lines)
        self.assertIn("mput nothing*: no local file matches", lines)
        self.assertEqual(sorted(os.listdir(self.server_path("up"))), ["x1.log", "x2.log", "z.log", "\u00fcber.log"])
        self.assertEqual(digest(self.server_path("up/z.log")), digest(self.local_path("logs/z.log")))

    def test_lcd_moves_where_local_files_go(self):
        folder = "\u00f1-\u6587"
        os.makedirs(self.local_path(folder))
        write_file(self.server_path("one.txt"), b"one")
        run = self.run_ftpcli(*self.login(), *commands(["lcd", folder], "get one.txt", "lcd ..", "lcd",
                                                       "lcd nowhere", "get one.txt two.txt"))
        self.assertEqual(run.code, 1, run.out + run.err)  # lcd nowhere failed; the rest ran
        lines = run.out.splitlines()
        shown = [line for line in lines if line.startswith("lcd")]
        self.assertEqual(len(shown), 4, run.out)
        self.assertRegex(shown[0], r"^lcd %s: local folder .*%s$" % (re.escape(folder), re.escape(folder)))
        self.assertRegex(shown[1], r"^lcd \.\.: local folder .*%s$" % re.escape(os.path.basename(self.local)))
        self.assertEqual(shown[2][len("lcd: local folder "):], shown[1][len("lcd ..: local folder "):])
        self.assertRegex(shown[3], r"^lcd nowhere: .+")
        self.assertEqual(os.listdir(self.local_path(folder)), ["one.txt"])
        self.assertEqual(sorted(os.listdir(self.local)), ["two.txt", folder])


class LocalTls(FtpcliTest):
    """localserver.py --tls, the recipe for trying FTPS: the certificate it
    prints is the one ftpcli is shown, and pinned it lets the session in."""
    TLS = True

    def test_first_contact_then_pinned(self):
        port = self.server.address.rsplit(":", 1)[1]
        url = "ftpes://localhost:" + port
        run = self.run_ftpcli(*self.login()[:-1], url, "ls")
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("connect %s: FTP_E_CERTIFICATE_NOT_TRUSTED (0xC0040542), pnRes 234" % url, run.out)
        self.assertIn("  server certificate: " + self.server.pin, run.out)
        self.assertIn("  if it is the server's, connect with ?fingerprint=" + self.server.pin, run.out)
        write_file(self.local_path("secret.txt"), b"sent through TLS")
        run = self.run_ftpcli(*self.login()[:-1], url + "?fingerprint=" + self.server.pin,
                              *commands("put secret.txt", "cat secret.txt"))
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertEqual(run.raw_out, b"sent through TLS")
        self.assertIn("put secret.txt secret.txt: S_OK, pnRes 226", run.err)
        self.assertEqual(digest(self.server_path("secret.txt")), digest(self.local_path("secret.txt")))


def real_servers():
    """servers.env of the test run's real servers (FTPTEST_SERVERS), as a dict."""
    try:
        with open(os.environ.get("FTPTEST_SERVERS", "")) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return {}


class Certificates(FtpcliTest):
    """A refused certificate: ftpcli says why, and shows its fingerprint and
    subject so that the user can pin it; a certificate that is not the one
    pinned is not offered for pinning. A private authority is trusted
    through --cacert."""

    def test_a_refused_certificate_is_shown_and_can_be_pinned(self):
        servers = real_servers()
        self.assertIn("PYFTPDLIB_TLS_SELFSIGNED_URL", servers, "the test run started no TLS servers")
        url, pin = servers["PYFTPDLIB_TLS_SELFSIGNED_URL"], servers["TLS_PIN_SELFSIGNED"]
        env = self.env(servers["PYFTPDLIB_TLS_SELFSIGNED_PASSWORD"], SSL_CERT_FILE=servers["TLS_CA"])
        run = self.run_ftpcli("--user", USER, url, "noop", env=env)
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("connect %s: FTP_E_CERTIFICATE_NOT_TRUSTED (0xC0040542), pnRes 234\n"
                      "  Connect: the server's certificate is not issued by a trusted authority: it is self-signed.\n"
                      % url, run.out)
        self.assertIn("  server certificate: " + pin, run.out)
        self.assertIn("  subject: CN=localhost", run.out)
        self.assertIn("  if it is the server's, connect with ?fingerprint=" + pin, run.out)
        self.assertNotIn("noop:", run.out)
        # A host string with options of its own takes the pin after "&".
        run = self.run_ftpcli("--user", USER, url + "?mode=passive", "noop", env=env)
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("  if it is the server's, connect with &fingerprint=" + pin, run.out)
        run = self.run_ftpcli("--user", USER, url + "?fingerprint=" + pin, "noop", env=env)
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertIn("noop: S_OK, pnRes 200", run.out)
        self.assertNotIn(pin, run.out + run.err)

    def test_a_certificate_other_than_the_pinned_one_is_not_offered(self):
        servers = real_servers()
        url, pin = servers["PYFTPDLIB_TLS_SELFSIGNED_URL"], servers["TLS_PIN_SELFSIGNED"]
        wrong = servers["TLS_PIN_GOOD"]
        env = self.env(servers["PYFTPDLIB_TLS_SELFSIGNED_PASSWORD"], SSL_CERT_FILE=servers["TLS_CA"])
        run = self.run_ftpcli("--user", USER, url + "?fingerprint=" + wrong, "noop", env=env)
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("connect %s?fingerprint=...: FTP_E_CERTIFICATE_NOT_TRUSTED (0xC0040542), pnRes 234\n"
                      "  Connect: the server's certificate %s does not match the pinned certificate %s.\n"
                      % (url, pin, wrong), run.out)
        self.assertIn("  server certificate: " + pin, run.out)
        self.assertNotIn("connect with", run.out)
        self.assertNotIn("noop:", run.out)

    def test_cacert_trusts_a_private_authority(self):
        servers = real_servers()
        self.assertIn("PYFTPDLIB_TLS_PRIVATE_URL", servers, "the test run started no private-authority server")
        url, ca = servers["PYFTPDLIB_TLS_PRIVATE_URL"], servers["TLS_PRIVATE_CA"]
        env = self.env(servers["PYFTPDLIB_TLS_PRIVATE_PASSWORD"], SSL_CERT_FILE=servers["TLS_CA"])
        run = self.run_ftpcli("--user", USER, url, "noop", env=env)
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("  Connect: the server's certificate is not issued by a trusted authority: its issuer "
                      "CN=FtpClient private test CA is unknown.\n", run.out)
        run = self.run_ftpcli("--cacert", self.local_file_name(ca), "--user", USER, url, "noop", env=env)
        self.assertEqual(run.code, 0, run.out + run.err)
        self.assertIn("cacert %s: S_OK" % self.local_file_name(ca), run.out)
        self.assertIn("noop: S_OK, pnRes 200", run.out)
        run = self.run_ftpcli("--cacert", "no-such.pem", "--user", USER, url, "noop", env=env)
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertRegex(run.out, r"cacert no-such.pem: FTP_E_LOCAL_OPEN_FAILED \(0xC0040602\)\n"
                                  r"  TrustedCertificates: cannot open no-such.pem: %s\.\n" % NO_SUCH_FILE)
        self.assertNotIn("connect ", run.out)


class Checksums(FtpcliTest):
    """hash, lhash and --verify: against pyftpdlib, which has no checksums
    (every transfer verified by its size), and against ProFTPD of the
    real-server fixture, which gives them all."""

    def test_local_checksums_and_transfers_verified_by_size(self):
        data = bytes(range(256)) * 300  # 76800 bytes
        write_file(self.server_path("f.bin"), data)
        write_file(self.local_path("part.bin"), data[:30000])
        run = self.run_ftpcli("-v", "--verify", *self.login(), *commands(
            "get f.bin", "put f.bin up.bin", "reget f.bin part.bin", "hash f.bin", "lhash f.bin", "lhash f.bin md5",
            "lhash f.bin CRC32", "lhash f.bin SHA-512", "lhash missing.bin"))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertEqual(run.results(), [
            ("verify transfers", "S_OK", None),
            ("connect " + self.server.address, "S_OK", 220),
            ("login " + USER, "S_OK", 230),
            ("get f.bin f.bin", "S_OK", 226),
            ("put f.bin up.bin", "S_OK", 226),
            ("reget f.bin part.bin", "S_OK", 226),
            ("hash f.bin", "FTP_E_NOT_SUPPORTED", 0),  # refused by the first verification, not asked again
            ("lhash f.bin", "S_OK", None),
            ("lhash f.bin md5", "S_OK", None),
            ("lhash f.bin CRC32", "S_OK", None),
            ("lhash f.bin SHA-512", "E_INVALIDARG", None),
            ("lhash missing.bin", "FTP_E_LOCAL_OPEN_FAILED", None),
            ("disconnect", "S_OK", None),
        ], run.out)
        lines = run.out.splitlines()
        self.assertIn("SHA-256 %s f.bin" % hashlib.sha256(data).hexdigest(), lines)
        self.assertIn("MD5 %s f.bin" % hashlib.md5(data).hexdigest(), lines)
        self.assertIn("CRC32 %08x f.bin" % (zlib.crc32(data) & 0xFFFFFFFF), lines)
        self.assertRegex(run.out, r"\n  local: missing\.bin: ")
        self.assertEqual(digest(self.server_path("up.bin")), digest(self.local_path("f.bin")))
        self.assertEqual(digest(self.local_path("part.bin")), digest(self.server_path("f.bin")))
        # Each transfer ends with SIZE; the X commands go out once, after the first.
        dialogue = [line for line in run.out.splitlines() if line.startswith("> ")]
        for command in ("XSHA256", "XSHA1", "XMD5", "XCRC"):
            self.assertEqual(len([d for d in dialogue if d.startswith("> %s " % command)]), 1, dialogue)
        self.assertEqual(dialogue[dialogue.index("> STOR up.bin") + 1], "> SIZE up.bin", dialogue)

    def test_the_servers_checksums_and_transfers_verified_by_them(self):
        servers = real_servers()
        if "PROFTPD_ADDRESS" not in servers:
            self.skipTest("the test run started no ProFTPD (tools/setup unpacks it)")
        root = servers["PROFTPD_ROOT"]
        name = "known/gamma with spaces.txt"
        with open(os.path.join(root, name), "rb") as f:
            data = f.read()
        env = self.env(servers["PROFTPD_PASSWORD"])
        run = self.run_ftpcli("-v", "--verify", "--user", servers["PROFTPD_USER"], servers["PROFTPD_ADDRESS"],
                              *commands(["hash", name], ["hash", name, "SHA-1"], ["hash", name, "crc32"],
                                        ["hash", "known/none", "MD5"], ["get", name, "g.txt"]), env=env)
        self.assertEqual(run.code, 1, run.out + run.err)
        quoted = '"%s"' % name
        self.assertEqual(run.results()[3:], [
            ("hash " + quoted, "S_OK", 213),
            ("hash %s SHA-1" % quoted, "S_OK", 213),
            ("hash %s crc32" % quoted, "S_OK", 213),
            ("hash known/none MD5", "FTP_E_FILE_NOT_FOUND", 550),
            ("get %s g.txt" % quoted, "S_OK", 226),
            ("disconnect", "S_OK", None),
        ], run.out)
        lines = run.out.splitlines()
        self.assertIn("SHA-256 %s %s" % (hashlib.sha256(data).hexdigest(), name), lines)
        self.assertIn("SHA-1 %s %s" % (hashlib.sha1(data).hexdigest(), name), lines)
        self.assertIn("CRC32 %08x %s" % (zlib.crc32(data) & 0xFFFFFFFF, name), lines)
        self.assertEqual(digest(self.local_path("g.txt")), hashlib.sha256(data).hexdigest())
        # The download was verified by the server's SHA-256, not by its size.
        dialogue = [line for line in run.out.splitlines() if line.startswith("> ")]
        retr = dialogue.index("> RETR " + name)
        self.assertEqual(dialogue[retr + 1:], ["> OPTS HASH SHA-256", "> HASH " + name, "> QUIT"], dialogue)


class Proxy(FtpcliTest):
    """--proxy, and the environment's ALL_PROXY for SOCKS URLs, against the
    real servers' proxies and the server that takes nothing else."""

    def setUp(self):
        super().setUp()
        self.servers = real_servers()
        self.assertIn("PROXIED_ADDRESS", self.servers, "the test run started no proxies")
        self.host = self.servers["PROXIED_ADDRESS"]
        self.secret = self.servers["DANTE_AUTH_PASSWORD"]

    def env(self, password=None, **extra):
        env = super().env(self.servers["PROXIED_PASSWORD"] if password is None else password, **extra)
        for name in ("all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env.update(extra)
        return env

    def run_through(self, args, env=None):
        run = self.run_ftpcli(*args, env=env or self.env())
        self.assertNotIn(self.secret, run.out + run.err, "the proxy's password was printed")
        return run

    def test_every_kind_from_the_command_line(self):
        for key in ("DANTE_URL", "DANTE4_URL", "DANTE_AUTH_URL", "TINYPROXY_URL", "TINYPROXY_AUTH_URL"):
            url = self.servers[key]
            shown = re.sub(r"//[^@/]*@", "//", url)
            run = self.run_through(["--proxy", url, "--passive", "--user", USER, self.host, "ls", "known"])
            self.assertEqual(run.code, 0, run.out + run.err)
            self.assertIn("proxy %s: S_OK" % shown, run.out)
            self.assertIn("gamma with spaces.txt", run.out)

    def test_the_environment_gives_a_socks_proxy(self):
        dante = self.servers["DANTE_URL"]
        for name, value, ok in (("ALL_PROXY", dante, True),
                                ("all_proxy", dante.replace("socks5://", "socks5h://"), True),
                                ("ALL_PROXY", self.servers["TINYPROXY_URL"], False)):  # an HTTP proxy is not taken
            run = self.run_through(["--passive", "--user", USER, self.host, "ls", "known"], env=self.env(**{name: value}))
            self.assertEqual(run.code, 0 if ok else 1, run.out + run.err)
            self.assertEqual("proxy socks5://" in run.out, ok, run.out)
        # --proxy "" goes direct whatever the environment says: the server turns it away.
        run = self.run_through(["--proxy", "", "--passive", "--user", USER, self.host, "ls", "known"],
                               env=self.env(ALL_PROXY=dante))
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertNotIn("proxy ", run.out)

    def test_a_refusal_shows_the_proxys_reason(self):
        run = self.run_through(["--proxy", self.servers["DANTE_AUTH_BAD_URL"], "--passive", "--user", USER, self.host,
                                "ls", "known"])
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("FTP_E_PROXY_FAILED", run.out)
        # The component's description says which proxy, and the proxy's reason.
        self.assertRegex(run.out, r"\n  Connect: the proxy socks5://127\.0\.0\.1:\d+ did not make the connection: "
                                  r"the SOCKS5 proxy refused the user and password\.\n")
        self.assertNotIn("wrong" + self.secret, run.out + run.err)
        run = self.run_through(["--proxy", "socks5://", "--user", USER, self.host, "noop"])
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertRegex(run.out, r"proxy socks5://: E_INVALIDARG \(0x80070057\)\n  Proxy: .+\.\n")
        self.assertNotIn("noop:", run.out)

    def test_active_mode_is_refused(self):
        run = self.run_through(["--proxy", self.servers["DANTE_URL"], "--active", "--user", USER, self.host, "ls",
                                "known", ";", "noop"])
        self.assertEqual(run.code, 1, run.out + run.err)
        self.assertIn("FTP_E_NOT_SUPPORTED", run.out)
        self.assertIn("noop: S_OK, pnRes 200", run.out)


if __name__ == "__main__":
    if not FTPCLI or not SERVER:
        sys.exit("set FTPCLI and FTPCLI_SERVER (see the top of this file)")
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
