"""Loopback servers for the tests that run the plugin with a real helm.

    /usr/bin/python3 serve.py KIND --log FILE [--cert F --key F] [--client-ca F] [--root DIR]

Listens on 127.0.0.1 at a port the kernel picks and prints "port N" on a line
of its own once it accepts connections; runs until it is sent SIGTERM. With
--cert and --key it speaks HTTPS; with --client-ca too it requires a client
certificate signed by that CA.

Every TLS handshake and every request is appended to the log as one record of
fields "KEY LENGTH\\nBYTES\\n" (the format of test/fields.h), starting with the
field "event":

    event handshake  result ok|failed, peer (the client certificate's subject
                     CN, if any), error (why it failed)
    event request    method, path, authorization (the header, if any), status

A kind is a handler class in KINDS; add one there to serve something else.
"""

import argparse
import http.server
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading

_log_lock = threading.Lock()
_log_file = None


def log_event(event, **fields):
    """Appends one record to the log, whole, and flushes it."""
    record = bytearray()
    for key, value in [("event", event)] + list(fields.items()):
        data = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)
        record += f"{key} {len(data)}\n".encode() + data + b"\n"
    with _log_lock:
        _log_file.write(record)
        _log_file.flush()


class LoggingHandler(http.server.BaseHTTPRequestHandler):
    """Logs each request; subclasses say what to answer."""

    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the event log is the only record

    def reply(self, status, body=b"", content_type="text/plain"):
        log_event(
            "request",
            method=self.command,
            path=self.path,
            authorization=self.headers.get("Authorization", ""),
            status=str(status),
        )
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class ChartRepository(LoggingHandler):
    """A chart repository: the files of --root, such as index.yaml and the
    chart archives, and 404 for everything else."""

    root = "."

    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        path = os.path.join(self.root, name)
        if "/" in name or name in ("", ".", "..") or not os.path.isfile(path):
            self.reply(404, b"not found\n")
            return
        with open(path, "rb") as f:
            body = f.read()
        kind = "application/x-yaml" if name.endswith(".yaml") else "application/gzip"
        self.reply(200, body, kind)

    do_HEAD = do_GET


FORBIDDEN = (
    b'{"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",'
    b'"message":"forbidden by the test probe","reason":"Forbidden","code":403}'
)


VERSION = b'{"major":"1","minor":"32","gitVersion":"v1.32.0","platform":"linux/amd64"}'


class APIProbe(LoggingHandler):
    """Poses as a Kubernetes API server just far enough for helm to ask it
    about a release: answers /version, so that helm takes the cluster as
    reachable, and refuses every other request with a Status object."""

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path == "/version":
            self.reply(200, VERSION, "application/json")
        else:
            self.reply(403, FORBIDDEN, "application/json")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer


KINDS = {
    "chart-repo": ChartRepository,
    "api-probe": APIProbe,
}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """An HTTP server on 127.0.0.1 that makes each connection's TLS handshake
    in the connection's own thread and logs how it went."""

    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls is not None:
            request = self.tls.wrap_socket(request, server_side=True, do_handshake_on_connect=False)
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                log_event("handshake", result="failed", peer="", error=str(e))
                close_gently(request)
                return
            log_event("handshake", result="ok", peer=peer_name(request), error="")
        try:
            super().finish_request(request, client_address)
        finally:
            if self.tls is not None:
                request.close()


def close_gently(tls_sock):
    """Ends a connection whose handshake failed so that the client reads the
    alert the server sent: closing with the client's first request still
    unread would reset the connection instead."""
    raw = socket.socket(fileno=tls_sock.detach())
    try:
        raw.settimeout(2)
        raw.shutdown(socket.SHUT_WR)
        while raw.recv(4096):
            pass
    except OSError:
        pass
    finally:
        raw.close()


def peer_name(sock):
    cert = sock.getpeercert()
    for rdn in (cert or {}).get("subject", ()):
        for key, value in rdn:
            if key == "commonName":
                return value
    return ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    parser.add_argument("--root", default=".")
    args = parser.parse_args()

    global _log_file
    _log_file = open(args.log, "ab")
    handler = KINDS[args.kind]
    handler.root = args.root
    server = Server(("127.0.0.1", 0), handler)
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            tls.verify_mode = ssl.CERT_REQUIRED
            tls.load_verify_locations(args.client_ca)
        server.tls = tls
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
