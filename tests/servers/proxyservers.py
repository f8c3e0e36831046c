"""The proxies of the proxy tests and the FTP servers behind them, started by
realservers.py with the rest (start(work, tls, env)) and stopped with them.

Proxies, each on a free port of 127.0.0.1 with a configuration of its own,
each connecting out from an address of its own in 127.0.0.0/8:
  dante           SOCKS5 without authentication, and SOCKS4 (socks4a:// URLs
                  with an IPv4 address: Dante resolves no SOCKS4a names)
  dante-auth      SOCKS5 with user and password (the test account's)
  tinyproxy       HTTP CONNECT, open, to the FTP ports alone
  tinyproxy-auth  HTTP CONNECT with Basic authentication
FTP servers (pyftpdlib), plain (proxied), explicit TLS (proxied-tls) and
implicit TLS (proxied-tls-implicit), that refuse every connection from any
address but the proxies' outgoing ones: a client that went round its proxy
is turned away, and pyftpdlib takes a data connection only from the address
of its control connection.

servers.env gets, for each proxy, NAME_URL (and NAME_BAD_URL with a wrong
password where it has one), NAME_USER and NAME_PASSWORD; for each server what
realservers.py gives its own.
"""
import json
import os
import secrets
import shutil
import subprocess
import sys
import time

DANTED = "/usr/sbin/danted"
TINYPROXY = "/usr/bin/tinyproxy"
PASSIVE_PORTS = 40  # each server's, the ports tinyproxy lets through with its FTP port

# Where each proxy connects out from; the servers take nothing else.
OUTGOING = {"dante": "127.0.0.2", "dante-auth": "127.0.0.3", "tinyproxy": "127.0.0.4", "tinyproxy-auth": "127.0.0.5"}

GUARDED_MAIN = r'''
import json, logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer
logging.basicConfig(level=logging.WARNING)
spec = json.loads(sys.argv[1])
tls = spec["tls"]
if tls:
    from pyftpdlib.handlers import TLS_FTPHandler as Base
else:
    Base = FTPHandler

class SessionFS(AbstractedFS):
    def chdir(self, path):
        if not os.path.isdir(path) or not os.access(path, os.X_OK):
            raise OSError(2, "No such directory", path)
        self.cwd = self.fs2ftp(path)

class Handler(Base):
    def handle(self):
        # A connection that did not come through a proxy is turned away
        # before anything else, over TLS too.
        if self.remote_ip not in spec["allowed"]:
            self.respond("421 Connections come through the proxies here.")
            self.close_when_done()
            return
        if tls == "implicit":
            # The greeting once the handshake is done: a reply queued before
            # it would wait behind it for good.
            self.secure_connection(self.ssl_context)
            return
        super().handle()

    def handle_ssl_established(self):
        super().handle_ssl_established()
        if tls == "implicit" and not getattr(self, "greeted", False):
            self.greeted = True
            super().handle()

authorizer = DummyAuthorizer()
authorizer.add_user(spec["user"], spec["password"], spec["root"], perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.abstracted_fs = SessionFS
Handler.banner = "pyftpdlib behind the proxies."
Handler.passive_ports = spec["passive_ports"]
if tls:
    Handler.certfile, Handler.keyfile = spec["cert"], spec["key"]
    Handler.tls_control_required = Handler.tls_data_required = True
server = ThreadedFTPServer(("127.0.0.1", spec["port"]), Handler)
server.max_cons = 1024
server.serve_forever(handle_exit=True)
'''

# The servers: name -> TLS ("", "explicit", "implicit").
GUARDED = {"proxied": "", "proxied-tls": "explicit", "proxied-tls-implicit": "implicit"}


def env_key(name):
    return name.upper().replace("-", "_") + "_"


def start_guarded(rs, work, tls, env):
    root = os.path.join(work, "proxied-root")
    rs.fresh_dir(root)
    rs.make_fixtures(root, big=False)
    password = secrets.token_hex(12)
    allowed = sorted(OUTGOING.values())
    ports = []
    procs = []
    for name, mode in GUARDED.items():
        port = rs.free_port("127.0.0.1")
        passive = [rs.free_port("127.0.0.1") for _ in range(PASSIVE_PORTS)]
        ports += [port] + passive
        spec = dict(user="tester", password=password, root=root, port=port, passive_ports=passive, tls=mode,
                    allowed=allowed, cert=os.path.join(tls, "good.pem"), key=os.path.join(tls, "good.key"))
        log = open(os.path.join(work, name + ".log"), "wb")
        proc = subprocess.Popen([sys.executable, "-c", GUARDED_MAIN, json.dumps(spec)], stdout=log, stderr=log,
                                start_new_session=True)
        key = env_key(name)
        env[key + "PID"] = str(proc.pid)
        procs.append((name, mode, port, proc, log.name))
    for name, mode, port, proc, log in procs:
        # A greeting only for the proxies: a connection from here is told 421.
        if not rs.wait_for_tls_port(port, time.time() + 20):
            proc.kill()
            sys.exit("%s did not start:\n%s" % (name, rs.log_tail(log)))
        key = env_key(name)
        scheme = {"": "ftp", "explicit": "ftpes", "implicit": "ftps"}[mode]
        env.update({key + "ADDRESS": "127.0.0.1:%d" % port, key + "URL": "%s://127.0.0.1:%d" % (scheme, port),
                    key + "USER": "tester", key + "PASSWORD": password, key + "ROOT": root,
                    key + "ANON_ROOT": root})
    return ports


def dante_conf(path, port, outgoing, method):
    with open(path, "w") as f:
        f.write("\n".join([
            "logoutput: " + path + ".log",
            "internal: 127.0.0.1 port = %d" % port,
            "external: " + outgoing,
            "socksmethod: " + method,
            "clientmethod: none",
            "user.privileged: root",
            "user.unprivileged: nobody",
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }",
            "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }",
            ""]))


def tinyproxy_conf(path, port, outgoing, connect_ports, auth):
    lines = ["Port %d" % port, "Listen 127.0.0.1", "Bind " + outgoing, "Timeout 600", "MaxClients 200",
             "LogLevel Info", 'LogFile "%s.log"' % path, 'PidFile "%s.pid"' % path]
    lines += ["ConnectPort %d" % p for p in connect_ports]
    if auth:
        lines.append("BasicAuth %s %s" % auth)
    with open(path, "w") as f:
        f.write("\n".join(lines + [""]))


def wait_for_port(rs, port, proc, name, log):
    if not rs.wait_for_tls_port(port, time.time() + 20):
        proc.kill()
        sys.exit("%s did not start:\n%s" % (name, rs.log_tail(log)))


def start(rs, work, tls, env):
    """rs: the realservers module, whose helpers these servers share."""
    if not (os.access(DANTED, os.X_OK) and os.access(TINYPROXY, os.X_OK)):
        return  # the proxy tests fail with "the test run started no ..."
    ftp_ports = start_guarded(rs, work, tls, env)
    d = os.path.join(work, "proxies")
    rs.fresh_dir(d, 0o700)
    with open(rs.PASSWORD_FILE) as f:
        account = (rs.TEST_USER, f.read().strip())
    http_auth = ("proxyuser", secrets.token_hex(12))
    proxies = []
    for name, method in (("dante", "none"), ("dante-auth", "username")):
        port = rs.free_port("127.0.0.1")
        conf = os.path.join(d, name + ".conf")
        dante_conf(conf, port, OUTGOING[name], method)
        log = open(conf + ".stderr", "wb")
        proc = subprocess.Popen([DANTED, "-f", conf, "-N", "1"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        proxies.append((name, port, proc, conf + ".log", method == "username" and account))
    for name, auth in (("tinyproxy", None), ("tinyproxy-auth", http_auth)):
        port = rs.free_port("127.0.0.1")
        conf = os.path.join(d, name + ".conf")
        tinyproxy_conf(conf, port, OUTGOING[name], ftp_ports, auth)
        log = open(conf + ".stderr", "wb")
        proc = subprocess.Popen([TINYPROXY, "-d", "-c", conf], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        proxies.append((name, port, proc, conf + ".stderr", auth))
    for name, port, proc, log, auth in proxies:
        env[env_key(name) + "PID"] = str(proc.pid)
    for name, port, proc, log, auth in proxies:
        wait_for_port(rs, port, proc, name, log)
        key = env_key(name)
        scheme = "socks5" if name.startswith("dante") else "http"
        if auth:
            user, password = auth
            env[key + "URL"] = "%s://%s:%s@127.0.0.1:%d" % (scheme, user, password, port)
            env[key + "BAD_URL"] = "%s://%s:%s@127.0.0.1:%d" % (scheme, user, "wrong" + password, port)
            env[key + "USER"], env[key + "PASSWORD"] = user, password
        else:
            env[key + "URL"] = "%s://127.0.0.1:%d" % (scheme, port)
        if name == "dante":
            env["DANTE4_URL"] = "socks4a://127.0.0.1:%d" % port
        env[key + "OUTGOING"] = OUTGOING[name]
