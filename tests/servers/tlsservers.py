#!/usr/bin/python3
"""Starts and stops the TLS peers of the platform TLS tests: a test CA and
server certificates made with openssl, and small TLS servers on free
loopback ports, one per kind of peer, all in one child process.

    tlsservers.py start DIR   makes DIR/ca.pem and the certificates (kept
                              from an earlier run while they are good),
                              starts the peers, writes DIR/tls.env
    tlsservers.py stop DIR    stops what start started

tls.env holds KEY=VALUE lines: TLS_CA (the CA's PEM file), each peer's
address as TLS_<KIND>=127.0.0.1:PORT (GOOD6: ::1:PORT, its certificate
naming localhost and ::1), and TLS_SELF_PIN / TLS_GOOD_PIN (the
SHA-256 of the self-signed and of the CA-signed certificate, in hex).

The echo peers (GOOD, GOOD12, GOOD13, EXPIRED, OTHERNAME, SELFSIGNED, and
CHAINED, which sends an intermediate CA's certificate after its own, and
ASKCERT, which asks for a client certificate and does without one; GOOD12
speaks TLS 1.2 only, GOOD12ID too and gives no session tickets) take
requests of one byte each, after the handshake:
    E + 4-byte big-endian N  the next N bytes are sent back as they come
    I                        a line: "reused=0|1 version=TLSv1.x"
    S + 8-byte token         reads until the client closes, and keeps how:
                             C (close_notify) or R (the TCP close alone)
    Q + 8-byte token         one byte: how the connection of that token
                             closed (waits up to 10 s), or ? when none did
    X                        sends close_notify, then waits for the close
    T                        closes the TCP connection without close_notify
    B + 1-byte kind          sends a broken record in the clear, then waits for
                             the close: kind L a header longer than any record,
                             kind M a record of the right form that no key made
OLD speaks only TLS 1.0 and 1.1. CLOSER closes once the client's hello has
come, PLAIN answers with a line of plain text, SILENT takes the connection
and never answers.
"""
import hashlib
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

OPENSSL = "openssl"
ECHO_KINDS = ("GOOD", "GOOD6", "GOOD12", "GOOD12ID", "GOOD13", "EXPIRED", "OTHERNAME", "SELFSIGNED", "CHAINED",
              "ASKCERT")
SAN = "DNS:localhost,IP:127.0.0.1"
SAN6 = "DNS:localhost,IP:::1"


def run_openssl(args, cwd):
    subprocess.run([OPENSSL] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


CERT_NAMES = ("ca", "good", "good6", "other", "expired", "self", "inter", "chained")


def have_certificates(d):
    """Made by an earlier run and good for a while yet: kept, so that a
    Windows root store the CA went into does not fill with dead CAs."""
    if not all(os.path.exists(os.path.join(d, n + ".pem")) and os.path.exists(os.path.join(d, n + ".key"))
               for n in CERT_NAMES):
        return False
    return subprocess.run([OPENSSL, "x509", "-checkend", str(30 * 86400), "-noout", "-in",
                           os.path.join(d, "good.pem")], stdout=subprocess.DEVNULL).returncode == 0


def make_certificates(d):
    """ca.pem; good, expired (CA-signed, names localhost and 127.0.0.1),
    other (CA-signed, names only other.invalid), self (self-signed)."""
    if have_certificates(d):
        return
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                 "-days", "365", "-subj", "/CN=FtpClient TLS Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], d)
    db = os.path.join(d, "cadb")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(os.path.join(db, "serial"), "w") as f:
        f.write("%016x\n" % int.from_bytes(os.urandom(8), "big"))
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = cadb/index.txt\nnew_certs_dir = cadb\n"
                "serial = cadb/serial\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                "[p]\ncommonName = supplied\n"
                "[local]\nsubjectAltName = %s\nextendedKeyUsage = serverAuth\nbasicConstraints = CA:FALSE\n"
                "[other]\nsubjectAltName = DNS:other.invalid\nextendedKeyUsage = serverAuth\n"
                "basicConstraints = CA:FALSE\n"
                "[local6]\nsubjectAltName = %s\nextendedKeyUsage = serverAuth\nbasicConstraints = CA:FALSE\n"
                "[inter]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n" % (SAN, SAN6))
    for name, cn, section, dates in (("good", "localhost", "local", ["-days", "365"]),
                                     ("good6", "localhost", "local6", ["-days", "365"]),
                                     ("other", "other.invalid", "other", ["-days", "365"]),
                                     ("expired", "localhost", "local",
                                      ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"])):
        run_openssl(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                     "-subj", "/CN=" + cn], d)
        run_openssl(["ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in",
                     name + ".csr", "-out", name + ".pem", "-extensions", section, "-notext"] + dates, d)
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem",
                 "-days", "365", "-subj", "/CN=localhost", "-addext", "subjectAltName=" + SAN], d)
    # An intermediate CA under the test CA, and a certificate it signed: its
    # server sends both, and only the test CA is trusted.
    for name, cn, signer, section in (("inter", "FtpClient TLS Test Intermediate", "ca", "inter"),
                                      ("chained", "localhost", "inter", "local")):
        run_openssl(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                     "-subj", "/CN=" + cn], d)
        run_openssl(["ca", "-batch", "-config", "ca.cnf", "-cert", signer + ".pem", "-keyfile", signer + ".key",
                     "-in", name + ".csr", "-out", name + ".pem", "-extensions", section, "-notext", "-days", "365"],
                    d)
    with open(os.path.join(d, "chained.pem"), "a") as f, open(os.path.join(d, "inter.pem")) as inter:
        f.write(inter.read())


def pin(d, name):
    with open(os.path.join(d, name + ".pem")) as f:
        return hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()


def context(d, name, low=ssl.TLSVersion.TLSv1_2, high=ssl.TLSVersion.MAXIMUM_SUPPORTED, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Debian's Python takes a TCP close for close_notify unless told not to;
    # the tests must tell the two apart.
    ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    if ciphers:
        ctx.set_ciphers(ciphers)
    ctx.minimum_version = low
    ctx.maximum_version = high
    ctx.load_cert_chain(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))
    return ctx


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


class Closes:
    """How each S connection ended, by token, for Q to tell."""

    def __init__(self):
        self.cond = threading.Condition()
        self.by_token = {}

    def put(self, token, how):
        with self.cond:
            self.by_token[token] = how
            self.cond.notify_all()

    def get(self, token):
        with self.cond:
            self.cond.wait_for(lambda: token in self.by_token, timeout=10)
            return self.by_token.get(token, b"?")


def echo_session(s, closes):
    while True:
        op = s.recv(1)
        if not op:
            # The client's close_notify is answered, as a server that keeps
            # its sessions does: OpenSSL forgets a session whose connection
            # ends without.
            s.unwrap()
            return
        if op == b"E":
            left = struct.unpack(">I", read_exactly(s, 4))[0]
            while left > 0:
                chunk = s.recv(min(left, 65536))
                if not chunk:
                    raise EOFError
                s.sendall(chunk)
                left -= len(chunk)
        elif op == b"I":
            s.sendall(b"reused=%d version=%s\n" % (int(s.session_reused), s.version().encode()))
        elif op == b"S":
            token = read_exactly(s, 8)
            try:
                while s.recv(65536):
                    pass
                closes.put(token, b"C")
            except (ssl.SSLError, OSError):
                closes.put(token, b"R")
            return
        elif op == b"Q":
            s.sendall(closes.get(read_exactly(s, 8)))
        elif op == b"X":
            s.unwrap()
            return
        elif op == b"T":
            return  # closing an SSLSocket sends no close_notify
        elif op == b"B":
            kind = read_exactly(s, 1)
            record = b"\x17\x03\x03\xff\xff" if kind == b"L" else b"\x17\x03\x03\x00\x40" + os.urandom(64)
            raw = socket.socket(fileno=os.dup(s.fileno()))
            raw.sendall(record + os.urandom(256))
            hold(raw)
            raw.close()
            return
        else:
            return


def serve_echo(conn, ctx, closes):
    try:
        with ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False) as s:
            echo_session(s, closes)
    except (ssl.SSLError, OSError, EOFError, ValueError):
        pass


def serve_tls_only(conn, ctx):
    try:
        with ctx.wrap_socket(conn, server_side=True) as s:
            s.recv(1)
    except (ssl.SSLError, OSError):
        pass


def hold(conn):
    """Keeps the connection until the client closes it."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def serve_closer(conn):
    try:
        conn.recv(5)
    except OSError:
        pass


def serve_plain(conn):
    try:
        conn.sendall(b"220 This server speaks no TLS.\r\n")
        hold(conn)
    except OSError:
        pass


def listen(family=socket.AF_INET):
    s = socket.socket(family)
    s.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
    s.listen(64)
    return s


def accept_loop(listener, handler):
    while True:
        conn, _ = listener.accept()
        conn.settimeout(60)

        def run(c=conn):
            try:
                handler(c)
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


def serve(d):
    closes = Closes()
    certs = {"GOOD": "good", "GOOD6": "good6", "GOOD12": "good", "GOOD12ID": "good", "GOOD13": "good",
             "EXPIRED": "expired", "OTHERNAME": "other", "SELFSIGNED": "self", "CHAINED": "chained",
             "ASKCERT": "good"}
    handlers = {}
    for kind in ECHO_KINDS:
        ctx = context(d, certs[kind],
                      low=ssl.TLSVersion.TLSv1_3 if kind == "GOOD13" else ssl.TLSVersion.TLSv1_2,
                      high=ssl.TLSVersion.TLSv1_2 if kind.startswith("GOOD12") else ssl.TLSVersion.MAXIMUM_SUPPORTED)
        if kind == "GOOD12ID":
            ctx.options |= ssl.OP_NO_TICKET  # sessions resumed by their id alone
        if kind == "ASKCERT":
            # Asks for a client certificate, and takes a client without one.
            ctx.verify_mode = ssl.CERT_OPTIONAL
            ctx.load_verify_locations(os.path.join(d, "ca.pem"))
        handlers[kind] = lambda c, ctx=ctx: serve_echo(c, ctx, closes)
    old = context(d, "good", low=ssl.TLSVersion.TLSv1, high=ssl.TLSVersion.TLSv1_1, ciphers="DEFAULT:@SECLEVEL=0")
    handlers["OLD"] = lambda c: serve_tls_only(c, old)
    handlers["CLOSER"] = serve_closer
    handlers["PLAIN"] = serve_plain
    handlers["SILENT"] = hold
    env = {"TLS_CA": os.path.join(d, "ca.pem"), "TLS_SELF_PIN": pin(d, "self"), "TLS_GOOD_PIN": pin(d, "good"),
           "TLS_PID": str(os.getpid())}
    for kind, handler in handlers.items():
        v6 = kind == "GOOD6"
        listener = listen(socket.AF_INET6 if v6 else socket.AF_INET)
        env["TLS_" + kind] = "%s:%d" % ("::1" if v6 else "127.0.0.1", listener.getsockname()[1])
        threading.Thread(target=accept_loop, args=(listener, handler), daemon=True).start()
    tmp = os.path.join(d, "tls.env.tmp")
    with open(tmp, "w") as f:
        for key, value in env.items():
            f.write("%s=%s\n" % (key, value))
    os.replace(tmp, os.path.join(d, "tls.env"))
    signal.sigwait([signal.SIGTERM, signal.SIGINT])


def read_env(d):
    env = {}
    try:
        with open(os.path.join(d, "tls.env")) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                env[key] = value
    except OSError:
        pass
    return env


def stop(d):
    pid = read_env(d).get("TLS_PID")
    if pid:
        try:
            os.killpg(int(pid), signal.SIGTERM)
        except OSError:
            pass
    try:
        os.remove(os.path.join(d, "tls.env"))
    except OSError:
        pass


def start(d):
    os.makedirs(d, exist_ok=True)
    stop(d)
    make_certificates(d)
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", d], start_new_session=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline:
        if os.path.exists(os.path.join(d, "tls.env")):
            return
        time.sleep(0.05)
    sys.exit("the TLS peers did not start")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        sys.exit(__doc__)
    d = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "start":
        start(d)
    elif sys.argv[1] == "stop":
        stop(d)
    else:
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
        serve(d)


if __name__ == "__main__":
    main()
