#!/usr/bin/env python3
"""FTP server for tests and the demo (pyftpdlib) on 127.0.0.1 with one user; active mode
works. Every command is logged to a file so that tests can count logins. --rate limits the
speed of every transfer (bytes per second), so that a download can be watched and stopped."""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--rate", type=int, default=0, help="bytes per second per transfer, 0 for no limit")
    a = ap.parse_args()
    logging.basicConfig(filename=a.log, level=logging.DEBUG, format="%(message)s")
    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.dir, perm="elr")
    handler = FTPHandler
    handler.authorizer = auth
    handler.permit_privileged_ports = False
    handler.banner = "test ftp ready"
    if a.rate > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = a.rate
        dtp.write_limit = a.rate
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", a.port), handler)
    server.max_cons = 64
    server.serve_forever()


if __name__ == "__main__":
    main()
