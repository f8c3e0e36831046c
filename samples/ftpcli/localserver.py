#!/usr/bin/python3
"""A throwaway FTP server on loopback to try ftpcli against: pyftpdlib
(Debian package python3-pyftpdlib) on a free port of 127.0.0.1 (or ::1),
serving a folder with full rights. Nothing to configure.

    localserver.py [--root DIR] [--user NAME] [--address-file FILE] [--rate BYTES_PER_SECOND] [--ipv6]

  --root DIR           the folder to serve (default: a new temporary folder,
                       removed when the server ends)
  --user NAME          also accept NAME, whose password is taken from the
                       environment variable FTPCLI_PASSWORD, as ftpcli takes
                       it; anonymous log-in always works
  --address-file FILE  write 127.0.0.1:PORT (or [::1]:PORT) to FILE once the server listens
  --rate N             limit every data connection to N bytes a second, so
                       that a transfer lasts long enough to watch
  --ipv6               listen on ::1 instead of 127.0.0.1

It prints its address and runs until it is interrupted or terminated.
"""
import argparse
import logging
import os
import shutil
import signal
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


def make_server(root, user, password, rate, host):
    authorizer = DummyAuthorizer()
    if user:
        authorizer.add_user(user, password, root, perm=ALL_RIGHTS)
    authorizer.add_anonymous(root, perm=ALL_RIGHTS)

    class Handler(FTPHandler):
        pass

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
    parser = argparse.ArgumentParser(description="A throwaway FTP server on loopback.")
    parser.add_argument("--root")
    parser.add_argument("--user")
    parser.add_argument("--address-file")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--ipv6", action="store_true")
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
    server = make_server(root, args.user, password, args.rate, host)
    address = ("[%s]:%d" if args.ipv6 else "%s:%d") % (host, server.address[1])
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    if args.address_file:
        with open(args.address_file + ".tmp", "w") as f:
            f.write(address + "\n")
        os.replace(args.address_file + ".tmp", args.address_file)
    print("serving %s on %s" % (root, address), flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()
        if made_root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
