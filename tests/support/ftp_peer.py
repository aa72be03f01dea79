#!/usr/bin/python3
"""An FTP server for tests, on 127.0.0.1 at a free port.

One user with a password and full rights on a home folder the test owns. With
--cert and --key it also speaks TLS (AUTH TLS, PROT P) on request, without
requiring it; without them it is plain FTP only and refuses AUTH. --throttle
limits uploads to that many bytes a second. The port is printed as "port N"
once the server listens.
"""

import argparse
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--throttle", type=int, default=0)
    return parser.parse_args()


def handler_for(arguments):
    authorizer = DummyAuthorizer()
    authorizer.add_user(arguments.user, arguments.password, arguments.home, perm="elradfmwMT")
    if arguments.cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class Handler(TLS_FTPHandler):
            pass

        Handler.certfile = arguments.cert
        Handler.keyfile = arguments.key

        class DataHandler(TLS_DTPHandler):
            # libcurl starts the data connection's handshake before it sends the
            # transfer command; pyftpdlib would take that early read for a
            # disconnection.
            def readable(self):
                return self._ssl_accepting or super().readable()

        Handler.dtp_handler = DataHandler
    else:

        class Handler(FTPHandler):
            pass

    Handler.authorizer = authorizer
    # A refused login is answered at once rather than after pyftpdlib's delay.
    Handler.auth_failed_timeout = 0
    if arguments.throttle > 0:

        class Throttled(ThrottledDTPHandler, Handler.dtp_handler):
            pass

        Throttled.read_limit = arguments.throttle
        Handler.dtp_handler = Throttled
    return Handler


def exit_with_parent():
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    arguments = parse_arguments()
    os.makedirs(arguments.home, exist_ok=True)
    server = FTPServer(("127.0.0.1", 0), handler_for(arguments))
    threading.Thread(target=exit_with_parent, daemon=True).start()
    sys.stdout.write("port %d\n" % server.address[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
