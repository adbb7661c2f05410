#!/usr/bin/env python3
"""FTP server for tests and the demo (pyftpdlib) on 127.0.0.1 with one user; active mode
works. Every command is logged to a file so that tests can count logins. --rate limits the
speed of every transfer (bytes per second), so that a download can be watched and stopped.
--tls-cert and --tls-key offer explicit TLS (AUTH TLS, PBSZ, PROT), which --tls-required makes
the only way to log in and to transfer. --active-from makes the data connections of active
mode come from another local address than the server's, as an intruder's would."""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def tls_handler(cert, key, required, rate):
    """The TLS handler with its data channel able to take the handshake before the transfer
    command. pyftpdlib 1.5.7 watches a new data connection for nothing until that command
    comes and closes it as gone when it turns out readable; clients that secure the data
    connection as soon as it is open (libcurl) then lose it."""
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    base = TLS_DTPHandler
    if rate > 0:
        base = type("ThrottledTLSDTPHandler", (TLS_DTPHandler, ThrottledDTPHandler), {})

    class EarlyHandshakeDTPHandler(base):
        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            if self._ssl_accepting and self.connected:
                self.modify_ioloop_events(self.ioloop.READ)

        def readable(self):
            return self._ssl_accepting or super().readable()

        def handle_ssl_established(self):
            self.cmd_channel.log("data connection secured")
            # Back to what the transfer command asks for (or nothing yet).
            if not self._initialized:
                self.modify_ioloop_events(0)

    if rate > 0:
        EarlyHandshakeDTPHandler.read_limit = rate
        EarlyHandshakeDTPHandler.write_limit = rate
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.tls_control_required = required
    handler.tls_data_required = required
    handler.dtp_handler = EarlyHandshakeDTPHandler
    return handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--rate", type=int, default=0, help="bytes per second per transfer, 0 for no limit")
    ap.add_argument("--tls-cert", help="PEM certificate (chain) of the server: offers AUTH TLS")
    ap.add_argument("--tls-key", help="PEM private key of --tls-cert")
    ap.add_argument("--tls-required", action="store_true", help="no login nor transfer without TLS")
    ap.add_argument("--active-from", help="local address the active-mode data connections come from")
    ap.add_argument("--encoding", default="utf8",
                    help="how the server reads and writes file names: utf8 (as it announces) or gbk")
    a = ap.parse_args()
    if bool(a.tls_cert) != bool(a.tls_key):
        ap.error("--tls-cert and --tls-key go together")
    if a.tls_required and not a.tls_cert:
        ap.error("--tls-required needs --tls-cert and --tls-key")
    logging.basicConfig(filename=a.log, level=logging.DEBUG, format="%(message)s")
    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.dir, perm="elr")
    if a.tls_cert:
        handler = tls_handler(a.tls_cert, a.tls_key, a.tls_required, a.rate)
    else:
        handler = FTPHandler
        if a.rate > 0:
            dtp = ThrottledDTPHandler
            dtp.read_limit = a.rate
            dtp.write_limit = a.rate
            handler.dtp_handler = dtp
    handler.authorizer = auth
    handler.permit_privileged_ports = False
    handler.banner = "test ftp ready"
    if a.active_from:
        class ActiveFrom(ActiveDTP):
            def connect_af_unspecified(self, addr, source_address=None):
                return super().connect_af_unspecified(addr, (a.active_from, 0))

        handler.active_dtp = ActiveFrom
    if a.encoding != "utf8":
        # Names in commands read in that encoding (a name sent in another one is not found).
        base = handler

        class Encoded(base):
            def decode(self, data):
                return data.decode(a.encoding, self.unicode_errors)

        handler = Encoded
    server = FTPServer(("127.0.0.1", a.port), handler)
    server.max_cons = 64
    server.serve_forever()


if __name__ == "__main__":
    main()
