#!/usr/bin/python3
"""An HTTPS server for tests, on 127.0.0.1 at a free port.

It serves canned replies per path and records every request. Both go through a
state folder that the test owns:
  replies/<hex of the path>  one reply: a first line "status<TAB>content type<TAB>mode"
                             (mode "full"; "close": reset the connection half-way
                             through the body; "none": close it before any reply),
                             optionally followed by "<TAB>location" (sent as the
                             "Location" header), the body after it
  requests/<number>/         one recorded request: files "method", "path",
                             "headers" ("Name: value" lines in order), "body" and,
                             only when the client presented a certificate,
                             "client_subject"
A SOAP request is answered first by the reply of "<path>#<function>", the
function being the first element inside the envelope's Body (without its
prefix); otherwise the path of a reply is matched with its query first, then
without it; a path without a reply gets 404. The port is printed as "port N"
once the server listens.
The client certificate is asked for but not required.
"""

import argparse
import http.server
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--client-ca", required=True)
    parser.add_argument("--state", required=True)
    return parser.parse_args()


def subject_text(certificate):
    parts = []
    for relative_name in certificate.get("subject", ()):
        for name, value in relative_name:
            parts.append("%s=%s" % (name, value))
    return ",".join(parts)


# The first element inside a SOAP Body: the request's function.
SOAP_FUNCTION = re.compile(rb"<(?:[\w.-]+:)?Body\b[^>]*>\s*<(?:[\w.-]+:)?([\w.-]+)")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.record(self, body)
        status, content_type, mode, location, reply = self.server.reply_for(self.path, body)
        if mode == "none":
            self.close_connection = True
            try:
                self.connection.unwrap().close()
            except (ssl.SSLError, OSError):
                pass
            return
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        if location:
            self.send_header("Location", location)
        if mode == "close":
            # The announced length is never delivered: the client sees the
            # connection torn down in the middle of the body.
            self.send_header("Content-Length", str(len(reply) + 4096))
            self.end_headers()
            self.wfile.write(reply[: len(reply) // 2])
            self.wfile.flush()
            raw = self.connection
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            socket.socket.close(raw)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, arguments):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state = arguments.state
        self.lock = threading.Lock()
        self.count = 0
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(arguments.cert, arguments.key)
        self.context.load_verify_locations(arguments.client_ca)
        self.context.verify_mode = ssl.CERT_OPTIONAL

    def handle_error(self, request, client_address):
        # Connections that a reply mode tears down on purpose end here.
        pass

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that gives
        # up on the server's certificate never blocks the next one.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def record(self, handler, body):
        with self.lock:
            self.count += 1
            number = self.count
        folder = os.path.join(self.state, "requests", "%06d" % number)
        pending = folder + ".tmp"
        os.makedirs(pending)
        files = {
            "method": handler.command.encode(),
            "path": handler.path.encode(),
            "headers": "".join("%s: %s\n" % item for item in handler.headers.items()).encode(),
            "body": body,
        }
        certificate = handler.connection.getpeercert()
        if certificate:
            files["client_subject"] = subject_text(certificate).encode()
        for name, content in files.items():
            with open(os.path.join(pending, name), "wb") as out:
                out.write(content)
        os.rename(pending, folder)

    def reply_for(self, path, body):
        candidates = [path, path.split("?", 1)[0]]
        function = SOAP_FUNCTION.search(body)
        if function:
            candidates.insert(0, path + "#" + function.group(1).decode("ascii", "replace"))
        for candidate in candidates:
            name = os.path.join(self.state, "replies", candidate.encode().hex())
            try:
                with open(name, "rb") as source:
                    content = source.read()
            except OSError:
                continue
            first_line, _, reply = content.partition(b"\n")
            fields = first_line.decode().split("\t")
            status, content_type, mode = fields[:3]
            location = fields[3] if len(fields) > 3 else ""
            return int(status), content_type, mode, location, reply
        return 404, "text/plain", "full", "", b"no reply for this path\n"


def exit_with_parent():
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    arguments = parse_arguments()
    os.makedirs(os.path.join(arguments.state, "requests"), exist_ok=True)
    os.makedirs(os.path.join(arguments.state, "replies"), exist_ok=True)
    server = Server(arguments)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    sys.stdout.write("port %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
