#!/usr/bin/python3
"""A throwaway FTP server on loopback to try ftpcli against: pyftpdlib
(Debian package python3-pyftpdlib) on a free port of 127.0.0.1 (or ::1),
serving a folder with full rights. Nothing to configure.

    localserver.py [--root DIR] [--user NAME] [--address-file FILE] [--rate BYTES_PER_SECOND] [--ipv6] [--tls]

  --root DIR           the folder to serve (default: a new temporary folder,
                       removed when the server ends)
  --user NAME          also accept NAME, whose password is taken from the
                       environment variable FTPCLI_PASSWORD, as ftpcli takes
                       it; anonymous log-in always works
  --address-file FILE  write 127.0.0.1:PORT (or [::1]:PORT) to FILE once the server listens
  --rate N             limit every data connection to N bytes a second, so
                       that a transfer lasts long enough to watch
  --ipv6               listen on ::1 instead of 127.0.0.1
  --tls                explicit TLS (ftpes://), required on every connection,
                       with a self-signed certificate for localhost made for
                       this run (openssl; pyftpdlib's TLS needs python3-openssl):
                       it prints the certificate's fingerprint in the form
                       ?fingerprint= takes

It prints its address and runs until it is interrupted or terminated.
"""
import argparse
import logging
import os
import hashlib
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

ALL_RIGHTS = "elradfmwMT"


class SessionFS(AbstractedFS):
    # The stock chdir changes the folder of the whole process, which the
    # sessions' threads share.
    def chdir(self, path):
        if not os.path.isdir(path) or not os.access(path, os.X_OK):
            raise OSError(2, "No such directory", path)
        self.cwd = self.fs2ftp(path)


class PacedDTPHandler(DTPHandler):
    """A data connection that moves at most `rate` bytes a second, in small
    even steps (each session has a thread of its own, so sleeping here holds
    up no other session)."""
    rate = 0
    ac_in_buffer_size = 16384
    ac_out_buffer_size = 16384

    def send(self, data):
        sent = super().send(data)
        time.sleep(sent / self.rate)
        return sent

    def handle_read(self):
        before = self.tot_bytes_received
        super().handle_read()
        time.sleep((self.tot_bytes_received - before) / self.rate)

    handle_read_event = handle_read  # DTPHandler calls its own under this name


def make_certificate(folder):
    """A self-signed certificate for localhost, 127.0.0.1 and ::1 and its key,
    in folder; their paths and the certificate's fingerprint as
    SHA256:AB:CD:..., the form of ?fingerprint=."""
    key, cert = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(cert) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    digest = hashlib.sha256(der).hexdigest().upper()
    return key, cert, "SHA256:" + ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def make_server(root, user, password, rate, host, tls=None):
    authorizer = DummyAuthorizer()
    if user:
        authorizer.add_user(user, password, root, perm=ALL_RIGHTS)
    authorizer.add_anonymous(root, perm=ALL_RIGHTS)

    base = FTPHandler
    if tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        pass

    if tls:
        Handler.keyfile, Handler.certfile = tls
        Handler.tls_control_required = Handler.tls_data_required = True
    Handler.authorizer = authorizer
    Handler.abstracted_fs = SessionFS
    Handler.banner = "localserver.py (pyftpdlib) ready."
    if rate:
        class Paced(PacedDTPHandler):
            pass
        Paced.rate = rate
        Handler.dtp_handler = Paced
        Handler.use_sendfile = False
    return ThreadedFTPServer((host, 0), Handler)


def main():
    parser = argparse.ArgumentParser(
        description="A throwaway FTP server on loopback (pyftpdlib) to try ftpcli against: a free port of "
                    "127.0.0.1 (or ::1), anonymous log-in with full rights. It prints its address and runs until "
                    "interrupted.",
        epilog="Try: ftpcli 127.0.0.1:PORT ls; with --tls: ftpcli 'ftpes://localhost:PORT' ls, then pin the "
               "certificate it shows (and this server printed) with ?fingerprint=SHA256:...")
    parser.add_argument("--root", metavar="DIR",
                        help="the folder to serve (default: a new temporary folder, removed when the server ends)")
    parser.add_argument("--user", metavar="NAME",
                        help="also accept NAME, whose password comes from the environment variable "
                             "FTPCLI_PASSWORD, as ftpcli takes it; anonymous log-in always works")
    parser.add_argument("--address-file", metavar="FILE",
                        help="write 127.0.0.1:PORT (or [::1]:PORT) to FILE once the server listens")
    parser.add_argument("--rate", type=int, default=0, metavar="BYTES_PER_SECOND",
                        help="limit every data connection to this many bytes a second, so that a transfer "
                             "lasts long enough to watch")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 instead of 127.0.0.1")
    parser.add_argument("--tls", action="store_true",
                        help="explicit TLS (ftpes://) required on every connection, with a self-signed "
                             "certificate for localhost made for this run; its fingerprint is printed in the "
                             "form ?fingerprint= takes")
    args = parser.parse_args()

    password = None
    if args.user:
        password = os.environ.get("FTPCLI_PASSWORD")
        if not password:
            sys.exit("localserver.py: --user needs the password in FTPCLI_PASSWORD")
    made_root = not args.root
    root = os.path.realpath(args.root or tempfile.mkdtemp(prefix="ftpcli-root-"))

    logging.basicConfig(level=logging.ERROR)
    # Write rights for anonymous are the point here, not an accident.
    warnings.filterwarnings("ignore", message="write permissions assigned to anonymous user")
    host = "::1" if args.ipv6 else "127.0.0.1"
    tls, pin, certificate_folder = None, None, None
    if args.tls:
        certificate_folder = tempfile.mkdtemp(prefix="ftpcli-tls-")
        key, cert, pin = make_certificate(certificate_folder)
        tls = (key, cert)
    server = make_server(root, args.user, password, args.rate, host, tls)
    address = ("[%s]:%d" if args.ipv6 else "%s:%d") % (host, server.address[1])
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    if args.address_file:
        with open(args.address_file + ".tmp", "w") as f:
            f.write(address + "\n")
        os.replace(args.address_file + ".tmp", args.address_file)
    print("serving %s on %s" % (root, address), flush=True)
    if pin:
        print("explicit TLS: ftpes://localhost:%d (certificate %s)" % (server.address[1], pin), flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()
        if made_root:
            shutil.rmtree(root, ignore_errors=True)
        if certificate_folder:
            shutil.rmtree(certificate_folder, ignore_errors=True)


if __name__ == "__main__":
    main()
