#!/usr/bin/python3
"""Starts and stops the real FTP servers the tests talk to: pyftpdlib and
vsftpd (ProFTPD and Pure-FTPd below), each on a free loopback port with its
own configuration and root folder, in the foreground of a child process; and
a second instance of pyftpdlib and vsftpd on ::1 (pyftpdlib6, vsftpd6) that
serves the same folders to the same users.

    realservers.py start DIR   starts both, writes DIR/servers.env, returns when they answer
    realservers.py stop DIR    stops what start started

The servers' folders and logs live in a folder of their own under the
system's temporary folder, named in servers.env and removed by stop.
servers.env holds KEY=VALUE lines the tests read: for each server its
address ("127.0.0.1:PORT", "[::1]:PORT"), a user with a password made for
this run, the user's root folder, and the anonymous root with its writable
upload folder.

Each user's root holds the same read-only fixtures: known/ (files of known
sizes and a subfolder), empty/, big/ (100,000 empty files) and odd/ (entries
whose listing lines are out of the common: a symbolic link, a sparse file past
4 GiB, a name with a leading blank, a UTF-8 name).

vsftpd-limited, on 127.0.0.1, serves the same as vsftpd but takes only two
sessions from one address at a time (the third gets 421).

ProFTPD with mod_digest (proftpd), on 127.0.0.1, where tools/setup has
unpacked it: the one that offers HASH and the X hash commands. Its user is
a virtual one of its own (the test account's uid) over a root of the same
fixtures but big/; where it is not unpacked it is left out and its tests skip.

Pure-FTPd (pureftpd), on 127.0.0.1, unpacked by tools/setup: a virtual user
of its own in a PureDB (the test account's uid), chrooted to a root of all
the fixtures, which that account owns; pureftpd-tls is a second one over
the same root and user that requires explicit TLS (control and data) with
the test certificate. Both list and run in UTC, as vsftpd here.

TLS: a test CA and server certificates made with openssl under DIR/tls (the
CA in ca.pem, named by TLS_CA in servers.env); vsftpd with TLS required for
its user, explicit and implicit; pyftpdlib's TLS handler (explicit only, as
it offers) with a good certificate, and with one each for the certificate
checks (host-name mismatch, expired, self-signed, and one issued by a
private authority that nothing trusts but the file named by TLS_PRIVATE_CA,
which the cafile tests name), the faults a real TLS
server can show (PROT P refused, a data connection that closes at once, and
one cut without close_notify where SITE CUT says, data connections refused
with 522 after their handshake where SITE REFUSE says), and a server offering
TLS 1.2 only and one offering TLS 1.3 only.

Proxies (dante-server, tinyproxy) and the FTP servers that take connections
only through them: proxyservers.py.
"""
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import proxyservers

VSFTPD = "/usr/sbin/vsftpd"
TEST_USER = "ftpclienttest"
PAM_SERVICE = "ftpclient-test"
PASSWORD_FILE = "/etc/ftpclient-test.password"
PROFTPD_DIR = "/opt/ftpclient-test/proftpd"
PUREFTPD_DIR = "/opt/ftpclient-test/pure-ftpd"
# How long a server may take to greet: generous, since a loaded machine starts
# a dozen Python servers slowly, and a healthy one greets within a second.
START_SECONDS = 60

PYFTPDLIB_MAIN = r'''
import logging, os, sys
from pyftpdlib import ioloop
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer
host, port, user, password, root, anon_root = sys.argv[1:7]
logging.basicConfig(level=logging.WARNING)

class SessionFS(AbstractedFS):
    # The stock chdir changes the process-wide folder, which threads share:
    # one session could leave the server in another's folder, removed later.
    def chdir(self, path):
        if not os.path.isdir(path) or not os.access(path, os.X_OK):
            raise OSError(2, "No such directory", path)
        self.cwd = self.fs2ftp(path)

# On an IPv6 server pyftpdlib's passive listener closes a probe socket before
# taking it out of its poller. When another session's thread has reused the
# descriptor for a file in between, the poller answers EPERM and the session
# dies with its control connection (seen here under load); nothing of this
# session was in the poller under that descriptor, so there is nothing to undo.
_unregister = ioloop.IOLoop.unregister
def unregister(self, fd):
    try:
        _unregister(self, fd)
    except PermissionError:
        pass
ioloop.IOLoop.unregister = unregister

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
authorizer.add_anonymous(anon_root, perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
handler.abstracted_fs = SessionFS
handler.banner = "pyftpdlib ready."
server = ThreadedFTPServer((host, int(port)), handler)
server.max_cons = 1024
server.serve_forever(handle_exit=True)
'''


TLS_MAIN = r'''
import json, logging, os, socket, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import ThreadedFTPServer
from OpenSSL import SSL
from OpenSSL._util import lib as ssl_lib
logging.basicConfig(level=logging.WARNING)
spec = json.loads(sys.argv[1])

class SessionFS(AbstractedFS):
    def chdir(self, path):
        if not os.path.isdir(path) or not os.access(path, os.X_OK):
            raise OSError(2, "No such directory", path)
        self.cwd = self.fs2ftp(path)

class DroppingDTPHandler(TLS_DTPHandler):
    # Closes the data connection as the transfer starts, while the client
    # makes its handshake; the server then says 426, as for any broken transfer.
    def secure_connection(self, ssl_context):
        pass

    def initiate_send(self):
        self.handle_close()

    def handle_read(self):
        self.handle_close()

class CuttingDTPHandler(TLS_DTPHandler):
    # After the bytes SITE CUT asked for, the data connection ends with a
    # bare TCP close and no close_notify (with IN, after part of a record
    # sent in the clear), as a cut on the way would end it; the server then
    # reports the transfer complete, as a server whose bytes all went would.
    sent = 0

    # The data waits for the handshake (else the first write would make it
    # and send at once), so that the count is of bytes after it.
    def initiate_send(self):
        if self._ssl_established or self.cmd_channel.cut is None:
            super().initiate_send()

    def handle_ssl_established(self):
        super().handle_ssl_established()
        self.initiate_send()

    def send(self, data):
        cut = self.cmd_channel.cut
        if cut is None:
            return super().send(data)
        count, inside = cut
        if self.sent < count:
            n = super().send(data[:count - self.sent])
            self.sent += n
            return n
        self.cmd_channel.cut = None
        raw = socket.socket(fileno=os.dup(self.socket.fileno()))
        if inside:
            raw.setblocking(True)
            raw.sendall(b"\x17\x03\x03\x40\x00" + os.urandom(100))
        raw.shutdown(socket.SHUT_RDWR)
        raw.close()
        self._ssl_established = False  # so that closing sends no close_notify
        self._resp = ("226 Transfer complete.", logging.debug)
        self.close()
        return 0

def site_cut(self, line):
    words = line.split()
    try:
        self.cut = (int(words[0]), len(words) > 1 and words[1].upper() == "IN")
    except (IndexError, ValueError):
        return self.respond("501 SITE CUT count [IN]")
    self.respond("200 The next data connection is cut after %d bytes." % self.cut[0])

class RefusingDTPHandler(TLS_DTPHandler):
    # Refuses a data connection as vsftpd does where it insists on session
    # reuse: the handshake completes, then close_notify, the close, and 522
    # on the control connection; unlike vsftpd the session goes on. Nothing
    # is sent before that is decided.
    fresh = refusing = False

    # A connection to refuse resumes nothing, as with a server that takes
    # each ticket once and was offered one it took before.
    def secure_connection(self, ssl_context):
        ch = self.cmd_channel
        self.fresh, ch.fresh = ch.fresh, False
        self.refusing = ch.refuse_next > 0
        ch.refuse_next -= 1 if self.refusing else 0
        super().secure_connection(forgetful_context() if self.refusing else fresh_context() if self.fresh else ssl_context)

    def initiate_send(self):
        if self._ssl_established:
            super().initiate_send()

    def handle_ssl_established(self):
        super().handle_ssl_established()
        ch = self.cmd_channel
        kind = "fresh" if self.fresh else data_session(self.socket, ch.socket)
        refuse = self.refusing or (ch.refuse_control and kind not in ("control", "fresh"))
        ch.sessions = (ch.sessions or []) + [kind + ("-refused" if refuse else "")]
        if refuse:
            self._resp = ("522 SSL connection failed: session reuse required", logging.debug)
            self.close()
            return
        self.initiate_send()

def keep_session_keys(conn, where, ret):
    # The secret of the first ticket a connection gives (the control
    # connection's own session), and of the session a connection resumed,
    # read as each step passes: later tickets change what the connection holds.
    if not where & SSL.SSL_CB_LOOP:
        return
    state = conn.get_state_string()
    try:
        key = conn.master_key()
    except SSL.Error:
        return
    if state == b"SSLv3/TLS write session ticket" and not hasattr(conn, "first_ticket"):
        conn.first_ticket = key
    elif state == b"SSLv3/TLS read finished":
        conn.finished_key = key

def data_session(data, control):
    """What a data connection resumed: "control" (the control connection's
    own session), "other", or "none"."""
    if not ssl_lib.SSL_session_reused(data._ssl):
        return "none"
    own = getattr(control, "first_ticket", None) or control.master_key()
    return "control" if getattr(data, "finished_key", None) == own else "other"

def site_refuse(self, line):
    word = line.strip().upper()
    if word == "CONTROL":
        self.refuse_control = True
    elif word == "OFF":
        self.refuse_control, self.refuse_next = False, 0
    elif word.isdigit():
        self.refuse_next = int(word)
    else:
        return self.respond("501 SITE REFUSE n|CONTROL|OFF")
    self.respond("200 Refusing data connections: %s." % word)

def site_fresh(self, line):
    self.fresh = True
    self.respond("200 The next data connection resumes nothing.")

def site_sessions(self, line):
    self.respond("200 %s" % " ".join(self.sessions or ["-"]))
    self.sessions = None

def add_site_command(attrs, name, function, help):
    attrs["ftp_SITE_" + name] = function
    attrs.setdefault("proto_cmds", dict(TLS_FTPHandler.proto_cmds))
    attrs["proto_cmds"]["SITE " + name] = dict(perm=None, auth=True, arg=None, help=help)

def handler_for(server):
    authorizer = DummyAuthorizer()
    authorizer.add_user(spec["user"], spec["password"], spec["root"], perm="elradfmwMT")
    attrs = dict(authorizer=authorizer, abstracted_fs=SessionFS, banner="pyftpdlib TLS ready.",
                 certfile=server["cert"], keyfile=server["key"], ssl_context=None,
                 tls_control_required=True, tls_data_required=True)
    if server["fault"] == "prot-refused":
        attrs["ftp_PROT"] = lambda self, line: self.respond("536 PROT P is not offered here.")
    if server["fault"] == "data-drop":
        attrs["dtp_handler"] = DroppingDTPHandler
    if server["fault"] == "data-refuse":
        # SITE REFUSE n: the next n data connections resume nothing and are
        # refused after their handshake; SITE REFUSE CONTROL: every one that did not resume the
        # control connection's own session (SITE FRESH: but for the next,
        # which resumes nothing and gives a session no later one resumes);
        # SITE SESSIONS: what each data connection since resumed, and which were refused.
        attrs.update(dtp_handler=RefusingDTPHandler, refuse_next=0, refuse_control=False, fresh=False, sessions=None)
        add_site_command(attrs, "REFUSE", site_refuse, "Syntax: SITE REFUSE n|CONTROL|OFF")
        add_site_command(attrs, "FRESH", site_fresh, "Syntax: SITE FRESH")
        add_site_command(attrs, "SESSIONS", site_sessions, "Syntax: SITE SESSIONS")
    if server["fault"] == "data-cut":
        attrs["dtp_handler"] = CuttingDTPHandler
        attrs["cut"] = None
        attrs["ftp_SITE_CUT"] = site_cut
        attrs["proto_cmds"] = dict(TLS_FTPHandler.proto_cmds)
        attrs["proto_cmds"]["SITE CUT"] = dict(perm=None, auth=True, arg=True,
                                               help="Syntax: SITE CUT <SP> count [<SP> IN] (cut the next data connection).")
    if server["versions"]:
        attrs["ssl_context"] = context_for(server)
    return type("Handler", (TLS_FTPHandler,), attrs)

def context_for(server):
    # The one TLS version the server offers, as "1.2" or "1.3".
    version = {"1.2": SSL.TLS1_2_VERSION, "1.3": SSL.TLS1_3_VERSION}[server["versions"]]
    ctx = SSL.Context(SSL.TLS_METHOD)
    ctx.use_certificate_chain_file(server["cert"])
    ctx.use_privatekey_file(server["key"])
    ctx.set_min_proto_version(version)
    ctx.set_max_proto_version(version)
    if server["fault"] == "data-refuse":
        ctx.set_info_callback(keep_session_keys)
    return ctx

_contexts = {}
def fresh_context():
    # Another context: another ticket key and session id context, so that
    # nothing is resumed across the two.
    if "fresh" not in _contexts:
        _contexts["fresh"] = context_for(spec["server"])
        _contexts["fresh"].set_session_id(b"fresh")
    return _contexts["fresh"]

def forgetful_context():
    # One that resumes no session at all.
    if "forgetful" not in _contexts:
        ctx = context_for(spec["server"])
        ctx.set_options(SSL.OP_NO_TICKET)
        ctx.set_session_cache_mode(SSL.SESS_CACHE_OFF)
        _contexts["forgetful"] = ctx
    return _contexts["forgetful"]

server = spec["server"]
s = ThreadedFTPServer(("127.0.0.1", server["port"]), handler_for(server))
# A client naming the server "localhost" tries ::1 first. The port is held
# there, bound and never listened on, so that it is refused at once, and
# no test's server on ::1 can be given the same port number meanwhile.
guard = socket.socket(socket.AF_INET6)
try:
    guard.bind(("::1", server["port"]))
except OSError:
    pass  # taken on ::1 already; the server still serves 127.0.0.1
s.max_cons = 1024
s.serve_forever(handle_exit=True)
'''

# The certificates: name -> (subject, subjectAltName or None, days valid,
# the authority that signs it: "ca" (the test CA), "private" (one no store
# holds), or None for a self-signed one).
CERTIFICATES = {
    "good": ("/CN=localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", 30, "ca"),
    "mismatch": ("/CN=mismatch.invalid", "DNS:mismatch.invalid", 30, "ca"),
    "expired": ("/CN=localhost", "DNS:localhost,IP:127.0.0.1", -1, "ca"),
    "selfsigned": ("/CN=localhost", "DNS:localhost,IP:127.0.0.1", 30, None),
    "private": ("/CN=localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", 30, "private"),
}
# pyftpdlib's TLS servers: name -> (certificate, fault, the one TLS version
# offered or None for the library's range).
PYFTPDLIB_TLS = {
    "pyftpdlib-tls": ("good", None, None),
    "pyftpdlib-tls-mismatch": ("mismatch", None, None),
    "pyftpdlib-tls-expired": ("expired", None, None),
    "pyftpdlib-tls-selfsigned": ("selfsigned", None, None),
    "pyftpdlib-tls-private": ("private", None, None),
    "pyftpdlib-tls-prot-refused": ("good", "prot-refused", None),
    "pyftpdlib-tls-data-drop": ("good", "data-drop", None),
    "pyftpdlib-tls-data-cut": ("good", "data-cut", None),
    "pyftpdlib-tls12": ("good", None, "1.2"),
    "pyftpdlib-tls13": ("good", None, "1.3"),
    "pyftpdlib-tls12-refuse": ("good", "data-refuse", "1.2"),
    "pyftpdlib-tls13-refuse": ("good", "data-refuse", "1.3"),
}


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(d, pins):
    """The test CA, the private authority (its certificate named by
    TLS_PRIVATE_CA in pins), and one key and certificate per CERTIFICATES
    entry, in d; each certificate's fingerprint in pins."""
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    authorities = {}
    for signer, stem, subject in (("ca", "ca", "/CN=FtpClient test CA"),
                                  ("private", "private-ca", "/CN=FtpClient private test CA")):
        ca_key, ca = os.path.join(d, stem + ".key"), os.path.join(d, stem + ".pem")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "30",
                "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        os.chmod(ca, 0o644)
        authorities[signer] = (ca, ca_key)
    pins["TLS_PRIVATE_CA"] = authorities["private"][0]
    for name, (subject, alt, days, signer) in CERTIFICATES.items():
        key, cert = os.path.join(d, name + ".key"), os.path.join(d, name + ".pem")
        ext = os.path.join(d, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n" % alt)
        if signer:
            ca, ca_key = authorities[signer]
            csr = os.path.join(d, name + ".csr")
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", subject)
            openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", str(days), "-extfile", ext, "-out", cert)
        else:
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", str(days), "-subj", subject, "-addext", "subjectAltName=" + alt)
        for f in (key, cert):
            os.chmod(f, 0o644)
        out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
                             check=True, capture_output=True, text=True).stdout
        pins["TLS_PIN_" + name.upper()] = "SHA256:" + out.strip().split("=", 1)[1]
    return authorities["ca"][0]


_GIVEN_PORTS = set()


def free_port(host):
    # The system may hand a port it just gave back out again: a second server
    # on the same port would fail to bind, and the first one's greeting would
    # make it look started. Each port is given to one server only.
    while True:
        with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
            s.bind((host, 0))
            port = s.getsockname()[1]
        if port not in _GIVEN_PORTS:
            _GIVEN_PORTS.add(port)
            return port


def address(host, port):
    return ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)


def wait_for_greeting(host, port, deadline):
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=2) as s:
                if s.recv(64).startswith(b"220"):
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def wait_for_tls_port(port, deadline):
    """An implicit-TLS server: it answers a connection, greeting only after a handshake."""
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2):
                return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


KNOWN_FILES = {"alpha.txt": 1234, "beta.bin": 0, "gamma with spaces.txt": 10000}
BIG_ENTRIES = 100000
ODD_FILES = {"target.txt": 12, " leading blank.txt": 3, "\u00e9t\u00e9 \u65e5\u672c.txt": 4}
ODD_LINK = ("link", "target.txt")
ODD_SPARSE = ("sparse.bin", 5000000000)


def log_tail(path, lines=20):
    """The end of a server's log, for the message of a server that did not
    start (stop removes the folder the log is in)."""
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def make_fixtures(root, big=True):
    known = os.path.join(root, "known")
    os.makedirs(os.path.join(known, "sub"))
    for name, size in KNOWN_FILES.items():
        with open(os.path.join(known, name), "wb") as f:
            f.write(bytes(i % 251 for i in range(size)))
    os.makedirs(os.path.join(root, "empty"))
    if big:
        big = os.path.join(root, "big")
        os.makedirs(big)
        for i in range(BIG_ENTRIES):
            open(os.path.join(big, "f%06d" % i), "wb").close()
    odd = os.path.join(root, "odd")
    os.makedirs(odd)
    for name, size in ODD_FILES.items():
        with open(os.path.join(odd, name), "wb") as f:
            f.write(b"x" * size)
    os.symlink(ODD_LINK[1], os.path.join(odd, ODD_LINK[0]))
    with open(os.path.join(odd, ODD_SPARSE[0]), "wb") as f:
        f.truncate(ODD_SPARSE[1])  # no blocks on disk


def fresh_dir(path, mode=0o777):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    os.chmod(path, mode)


def start_pyftpdlib(d, env):
    root = os.path.join(d, "pyftpdlib-root")
    anon = os.path.join(d, "pyftpdlib-anon")
    fresh_dir(root)
    fresh_dir(anon, 0o755)
    make_fixtures(root)
    password = secrets.token_hex(12)
    for name, host in (("PYFTPDLIB", "127.0.0.1"), ("PYFTPDLIB6", "::1")):
        port = free_port(host)
        log = open(os.path.join(d, name.lower() + ".log"), "wb")
        proc = subprocess.Popen([sys.executable, "-c", PYFTPDLIB_MAIN, host, str(port), "tester", password, root,
                                 anon], stdout=log, stderr=log, start_new_session=True)
        env[name + "_PID"] = str(proc.pid)
        if not wait_for_greeting(host, port, time.time() + START_SECONDS):
            proc.kill()
            sys.exit("pyftpdlib did not start on %s:\n%s" % (host, log_tail(log.name)))
        env.update({name + "_ADDRESS": address(host, port), name + "_USER": "tester", name + "_PASSWORD": password,
                    name + "_ROOT": root, name + "_ANON_ROOT": anon})


def vsftpd_listen_lines(host, port):
    # vsftpd listens on one family: listen for IPv4, listen_ipv6 for IPv6.
    if ":" in host:
        return ["listen=NO", "listen_ipv6=YES", "listen_address6=" + host, "listen_port=%d" % port]
    return ["listen=YES", "listen_ipv6=NO", "listen_address=" + host, "listen_port=%d" % port]


def start_tls_pyftpdlib(d, tls, env):
    root = os.path.join(d, "pyftpdlib-tls-root")
    fresh_dir(root)
    make_fixtures(root)
    password = secrets.token_hex(12)
    servers = []
    for name, (cert, fault, versions) in PYFTPDLIB_TLS.items():
        servers.append(dict(name=name, port=free_port("127.0.0.1"), cert=os.path.join(tls, cert + ".pem"),
                            key=os.path.join(tls, cert + ".key"), fault=fault, versions=versions))
    # One process each: pyftpdlib's threaded server is not safe with several in one process.
    for server in servers:
        spec = dict(user="tester", password=password, root=root, server=server)
        log = open(os.path.join(d, server["name"] + ".log"), "wb")
        proc = subprocess.Popen([sys.executable, "-c", TLS_MAIN, json.dumps(spec)],
                                stdout=log, stderr=log, start_new_session=True)
        key = server["name"].upper().replace("-", "_") + "_"
        env[key + "PID"] = str(proc.pid)
    for server in servers:
        if not wait_for_greeting("127.0.0.1", server["port"], time.time() + START_SECONDS):
            sys.exit(server["name"] + " did not start; see its log in " + d)
    for server in servers:
        key = server["name"].upper().replace("-", "_") + "_"
        env.update({key + "ADDRESS": "127.0.0.1:%d" % server["port"], key + "URL": "ftpes://127.0.0.1:%d" % server["port"],
                    key + "USER": "tester",
                    key + "PASSWORD": password, key + "ROOT": root, key + "ANON_ROOT": root})


def start_vsftpd(d, env):
    import pwd
    try:
        user = pwd.getpwnam(TEST_USER)
        ftp = pwd.getpwnam("ftp")
    except KeyError:
        sys.exit("the test accounts are missing: run tools/setup as root")
    if not os.path.exists("/etc/pam.d/" + PAM_SERVICE):
        sys.exit("the test PAM service is missing: run tools/setup as root")
    try:
        with open(PASSWORD_FILE) as f:
            password = f.read().strip()
    except OSError:
        sys.exit("the test account's password is missing: run tools/setup as root")
    root = os.path.join(d, "vsftpd-root")
    anon = os.path.join(d, "vsftpd-anon")
    empty = os.path.join(d, "vsftpd-empty")
    fresh_dir(root)
    os.chown(root, user.pw_uid, user.pw_gid)
    make_fixtures(root)
    fresh_dir(anon, 0o755)  # anonymous root: not writable by the ftp user
    upload = os.path.join(anon, "upload")
    fresh_dir(upload)
    os.chown(upload, ftp.pw_uid, ftp.pw_gid)
    fresh_dir(empty, 0o755)
    env.update(VSFTPD_USER=TEST_USER, VSFTPD_PASSWORD=password, VSFTPD_ROOT=root, VSFTPD_ANON_ROOT=anon,
               VSFTPD6_USER=TEST_USER, VSFTPD6_PASSWORD=password, VSFTPD6_ROOT=root, VSFTPD6_ANON_ROOT=anon)
    for name, host in (("vsftpd", "127.0.0.1"), ("vsftpd6", "::1")):
        run_vsftpd(d, name, host, root, anon, empty, [], env)
    # -limited takes two sessions from one address, and answers a third
    # with 421, as servers that limit their users do (the later line wins).
    run_vsftpd(d, "vsftpd-limited", "127.0.0.1", root, anon, empty, ["max_per_ip=2"], env)
    env.update(VSFTPD_LIMITED_USER=TEST_USER, VSFTPD_LIMITED_PASSWORD=password, VSFTPD_LIMITED_ROOT=root,
               VSFTPD_LIMITED_ANON_ROOT=anon)
    tls = env["TLS_DIR"]
    cert = ["ssl_enable=YES", "rsa_cert_file=" + os.path.join(tls, "good.pem"),
            "rsa_private_key_file=" + os.path.join(tls, "good.key"), "ssl_ciphers=HIGH",
            "force_local_logins_ssl=YES", "force_local_data_ssl=YES", "allow_anon_ssl=YES"]
    # The -noreuse twins let a client that cannot resume a TLS session
    # (Wine's Schannel) through; the others insist on it, as vsftpd does by default.
    noreuse = ["require_ssl_reuse=NO"]
    # -slow moves 64 KiB a second each way, as a slow link or a busy server
    # does (for every TLS client, Wine's included).
    for name, extra in (("vsftpd-tls", []), ("vsftpd-tls-implicit", ["implicit_ssl=YES"]),
                        ("vsftpd-tls-noreuse", noreuse), ("vsftpd-tls-implicit-noreuse", ["implicit_ssl=YES"] + noreuse),
                        ("vsftpd-tls-slow", noreuse + ["local_max_rate=65536"])):
        run_vsftpd(d, name, "127.0.0.1", root, anon, empty, cert + (extra if noreuse[0] in extra else
                                                                     extra + ["require_ssl_reuse=YES"]), env)
        key = name.upper().replace("-", "_") + "_"
        env.update({key + "USER": TEST_USER, key + "PASSWORD": password, key + "ROOT": root,
                    key + "ANON_ROOT": anon})


def server_env(lib):
    """The environment of an unpacked server: its libraries, and UTC for the
    times its LIST lines give (local times), as vsftpd's here."""
    return dict(os.environ, LD_LIBRARY_PATH=lib, TZ="UTC0")


def chown_tree(root, user):
    """Gives a server's virtual user (the test account's ids) its root and
    everything in it, a link itself rather than its target."""
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            os.chown(os.path.join(base, name), user.pw_uid, user.pw_gid, follow_symlinks=False)
    os.chown(root, user.pw_uid, user.pw_gid)


def start_proftpd(d, env):
    """ProFTPD from its unpacked package, its own configuration, user and root."""
    import grp
    import pwd
    binary = os.path.join(PROFTPD_DIR, "usr/sbin/proftpd")
    if not os.access(binary, os.X_OK):
        return
    user = pwd.getpwnam(TEST_USER)
    root = os.path.join(d, "proftpd-root")
    fresh_dir(root)
    make_fixtures(root, big=False)  # its tests need no large folder
    chown_tree(root, user)
    password = secrets.token_urlsafe(12)
    crypted = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), check=True,
                             capture_output=True).stdout.decode().strip()
    run = os.path.join(d, "proftpd")
    fresh_dir(run, 0o700)
    passwd, group = os.path.join(run, "passwd"), os.path.join(run, "group")
    with open(passwd, "w") as f:
        f.write("%s:%s:%d:%d::%s:/bin/false\n" % (TEST_USER, crypted, user.pw_uid, user.pw_gid, root))
    with open(group, "w") as f:
        f.write("%s:x:%d:\n" % (TEST_USER, user.pw_gid))
    for path in (passwd, group):
        os.chmod(path, 0o600)  # ProFTPD refuses files others can read
    port = free_port("127.0.0.1")
    conf = os.path.join(run, "proftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            'ServerName "proftpd"', "ServerType standalone", "Port %d" % port, "DefaultAddress 127.0.0.1",
            "SocketBindTight on", "UseIPv6 off", "User " + TEST_USER, "Group " + grp.getgrgid(user.pw_gid).gr_name,
            "PidFile " + os.path.join(run, "proftpd.pid"), "ScoreboardFile " + os.path.join(run, "scoreboard"),
            "DelayTable none", "WtmpLog off", "UseReverseDNS off", "TransferLog none",
            "SystemLog " + os.path.join(run, "system.log"), "ServerIdent on \"ProFTPD ready.\"",
            "ModulePath " + os.path.join(PROFTPD_DIR, "usr/lib/proftpd"),
            "ModuleControlsACLs insmod,rmmod allow user root", "LoadModule mod_digest.c",
            "AuthOrder mod_auth_file.c", "AuthUserFile " + passwd, "AuthGroupFile " + group,
            "RequireValidShell off", "DefaultRoot ~", "MaxInstances 200",
            "<IfModule mod_digest.c>", "DigestEngine on", "DigestAlgorithms all", "</IfModule>",
            # Resumed uploads (REST then STOR) are refused with 451 unless allowed.
            "<Directory />", "AllowOverwrite on", "AllowStoreRestart on", "</Directory>", ""]))
    os.chmod(conf, 0o600)
    log = open(os.path.join(run, "stderr"), "wb")
    lib = os.path.join(PROFTPD_DIR, "usr/lib/x86_64-linux-gnu")
    proc = subprocess.Popen([binary, "-n", "-q", "-c", conf], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True, env=server_env(lib))
    env["PROFTPD_PID"] = str(proc.pid)
    if not wait_for_greeting("127.0.0.1", port, time.time() + START_SECONDS):
        proc.kill()
        sys.exit("proftpd did not start:\n%s" % log_tail(log.name))
    env.update(PROFTPD_ADDRESS=address("127.0.0.1", port), PROFTPD_USER=TEST_USER, PROFTPD_PASSWORD=password,
               PROFTPD_ROOT=root)


def start_pureftpd(d, env):
    """Pure-FTPd from its unpacked package: a virtual user of its own (the
    test account's ids) in a PureDB over a root of the fixtures, chrooted
    there; pureftpd on plain FTP, and pureftpd-tls with TLS required on
    the control and data connections (explicit, the test certificate)."""
    import pwd
    binary = os.path.join(PUREFTPD_DIR, "usr/sbin/pure-ftpd")
    if not os.access(binary, os.X_OK):
        sys.exit("Pure-FTPd is not unpacked in %s: run tools/setup as root" % PUREFTPD_DIR)
    user = pwd.getpwnam(TEST_USER)
    root = os.path.join(d, "pureftpd-root")
    fresh_dir(root)
    make_fixtures(root)
    chown_tree(root, user)
    run = os.path.join(d, "pureftpd")
    fresh_dir(run, 0o700)
    password = secrets.token_urlsafe(12)
    crypted = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), check=True,
                             capture_output=True).stdout.decode().strip()
    passwd, puredb = os.path.join(run, "passwd"), os.path.join(run, "users.pdb")
    with open(passwd, "w") as f:
        # The fields past the home are limits and quotas, none set.
        f.write("%s:%s:%d:%d::%s/./%s\n" % (TEST_USER, crypted, user.pw_uid, user.pw_gid, root, ":" * 12))
    os.chmod(passwd, 0o600)
    lib = os.path.join(PUREFTPD_DIR, "usr/lib/x86_64-linux-gnu")
    server_environment = server_env(lib)
    subprocess.run([os.path.join(PUREFTPD_DIR, "usr/bin/pure-pw"), "mkdb", puredb, "-f", passwd], check=True,
                   capture_output=True, env=server_environment)
    tls = env["TLS_DIR"]
    for name, extra in (("pureftpd", ["TLS 0"]),
                        ("pureftpd-tls", ["TLS 3", 'CertFileAndKey "%s" "%s"' % (
                            os.path.join(tls, "good.pem"), os.path.join(tls, "good.key")), "TLSCipherSuite HIGH"])):
        port = free_port("127.0.0.1")
        conf = os.path.join(run, name + ".conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "Bind 127.0.0.1,%d" % port, "IPV4Only yes", "Daemonize no", "PIDFile " + os.path.join(run, name + ".pid"),
                "PureDB " + puredb, "ChrootEveryone yes", "MinUID 1", "NoAnonymous yes", "DontResolve yes",
                "SyslogFacility none", "VerboseLog no",
                # As many sessions as the other servers take, all from 127.0.0.1.
                "MaxClientsNumber 1000", "MaxClientsPerIP 1000",
                # A listing holds up to this many entries (big/ has 100,000).
                "LimitRecursion %d 8" % (BIG_ENTRIES * 2),
                # Files 644 and folders 755, as vsftpd's local_umask; no dot files (nor "." and "..")
                # in a LIST unless asked with -a, as vsftpd.
                "Umask 133:022", "DisplayDotFiles no", "AutoRename no", "AntiWarez no", "CustomerProof no",
                "MaxIdleTime 15"] + extra + [""]))
        os.chmod(conf, 0o600)
        log = open(os.path.join(run, name + ".stderr"), "wb")
        proc = subprocess.Popen([binary, conf], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True, env=server_environment)
        key = name.upper().replace("-", "_") + "_"
        env[key + "PID"] = str(proc.pid)
        if not wait_for_greeting("127.0.0.1", port, time.time() + START_SECONDS):
            proc.kill()
            sys.exit("%s did not start:\n%s" % (name, log_tail(log.name)))
        env.update({key + "ADDRESS": address("127.0.0.1", port), key + "USER": TEST_USER,
                    key + "PASSWORD": password, key + "ROOT": root})
        if name.endswith("-tls"):
            env[key + "URL"] = "ftpes://" + address("127.0.0.1", port)


def log_lines():
    """vsftpd's log: off, or with FTPTEST_SERVER_LOG set every command, reply
    and TLS event, for finding out what a server saw (the log is in the
    servers' folder, named in servers.env as SERVERS_WORK)."""
    if not os.environ.get("FTPTEST_SERVER_LOG"):
        return ["xferlog_enable=NO"]
    return ["xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES", "debug_ssl=YES"]


def run_vsftpd(d, name, host, root, anon, empty, extra, env):
    """One vsftpd process over the shared folders, on its own port with its own options."""
    implicit = "implicit_ssl=YES" in extra
    port = free_port(host)
    conf = os.path.join(d, name + ".conf")
    with open(conf, "w") as f:
        f.write("\n".join(vsftpd_listen_lines(host, port) + [
            "background=NO", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
            "anonymous_enable=YES", "anon_root=" + anon, "no_anon_password=YES",
            "anon_upload_enable=YES", "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES",
            "anon_umask=022",
            "local_enable=YES", "write_enable=YES", "local_umask=022", "local_root=" + root,
            "chroot_local_user=YES", "allow_writeable_chroot=YES",
            "pam_service_name=" + PAM_SERVICE, "userlist_enable=NO",
            "secure_chroot_dir=" + empty,
            "pasv_enable=YES", "port_enable=YES", "max_clients=0", "max_per_ip=0",
            "vsftpd_log_file=" + os.path.join(d, name + ".log"),
            "ftpd_banner=vsftpd ready.", "use_localtime=NO",
            # Announces UTF8 in FEAT, as servers today do: names go both ways as UTF-8.
            "utf8_filesystem=YES",
        ] + log_lines() + extra + [""]))
    os.chmod(conf, 0o600)
    log = open(os.path.join(d, name + ".stderr"), "wb")
    # vsftpd writes its complaints about the configuration to descriptor 0.
    proc = subprocess.Popen([VSFTPD, conf], stdin=log, stdout=log, stderr=log, start_new_session=True)
    key = name.upper().replace("-", "_") + "_"
    env[key + "PID"] = str(proc.pid)
    deadline = time.time() + START_SECONDS
    ready = wait_for_tls_port(port, deadline) if implicit else wait_for_greeting(host, port, deadline)
    if not ready:
        proc.kill()
        sys.exit("%s did not start on %s:\n%s" % (name, host, log_tail(log.name)))
    env[key + "ADDRESS"] = address(host, port)
    if "ssl_enable=YES" in extra:
        env[key + "URL"] = "%s://%s" % ("ftps" if implicit else "ftpes", address(host, port))


def read_env(d):
    env = {}
    try:
        with open(os.path.join(d, "servers.env")) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                env[key] = value
    except OSError:
        pass
    return env


def stop(d):
    env = read_env(d)
    for key in [k for k in env if k.endswith("_PID")]:
        if key in env:
            try:
                os.killpg(int(env[key]), signal.SIGTERM)
            except (OSError, ValueError):
                pass
    if env.get("SERVERS_WORK", "").startswith(tempfile.gettempdir()):
        shutil.rmtree(env["SERVERS_WORK"], ignore_errors=True)
    try:
        os.remove(os.path.join(d, "servers.env"))
    except OSError:
        pass


def start(d):
    os.makedirs(d, exist_ok=True)
    stop(d)
    # The servers' folders live apart from DIR: vsftpd's accounts must reach
    # their roots, whatever the folders above DIR allow (a checkout may sit in
    # a private temporary folder).
    work = tempfile.mkdtemp(prefix="ftpclient-servers-")
    os.chmod(work, 0o755)
    tls = os.path.join(d, "tls")
    env = {"SERVERS_WORK": work, "TLS_DIR": tls}
    try:
        env["TLS_CA"] = make_certificates(tls, env)
        start_pyftpdlib(work, env)
        start_vsftpd(work, env)
        start_tls_pyftpdlib(work, tls, env)
        start_proftpd(work, env)
        start_pureftpd(work, env)
        proxyservers.start(sys.modules[__name__], work, tls, env)
    finally:
        with open(os.path.join(d, "servers.env.tmp"), "w") as f:
            for key, value in env.items():
                f.write("%s=%s\n" % (key, value))
        os.chmod(os.path.join(d, "servers.env.tmp"), 0o600)
        os.replace(os.path.join(d, "servers.env.tmp"), os.path.join(d, "servers.env"))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    d = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "start":
        start(d)
    else:
        stop(d)


if __name__ == "__main__":
    main()
