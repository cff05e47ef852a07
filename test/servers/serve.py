"""Loopback servers for the tests that run the plugin with a real helm.

    /usr/bin/python3 serve.py KIND --log FILE [--cert F --key F] [--client-ca F] [--root DIR]
                              [--username U --password P] [--port N]

Listens on 127.0.0.1 at a port the kernel picks (or at --port) and prints
"port N" on a line of its own once it accepts connections; runs until it is
sent SIGTERM. With --cert and --key it speaks HTTPS; with --client-ca too it
requires a client certificate signed by that CA.

Every TLS handshake and every request is appended to the log as one record of
fields "KEY LENGTH\\nBYTES\\n" (the format of test/wire.h), starting with the
field "event":

    event handshake  result ok|failed, peer (the client certificate's subject
                     CN, if any), error (why it failed)
    event request    method, path, authorization (the header, if any), status

With --username and --password, the kinds that ask for HTTP Basic
authentication (basic-chart-repo, oci-registry) take only those, and so does
connect-proxy in Proxy-Authorization; it logs that header as authorization.

A kind is a handler class in KINDS; add one there to serve something else.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import select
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

    def reply(self, status, body=b"", content_type="text/plain", headers=()):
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
        for name, value in headers:
            self.send_header(name, value)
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


class BasicAuth:
    """HTTP Basic authentication with the --username and --password the
    server was started with; a handler mixes it in and calls authorized()."""

    username = ""
    password = ""
    realm = "verdaline test"
    extra_headers = ()

    def authorized(self):
        """Whether the request holds the right credentials; if not, answers
        401 with a Basic challenge."""
        token = base64.b64encode(f"{self.username}:{self.password}".encode()).decode()
        if self.headers.get("Authorization", "") == "Basic " + token:
            return True
        challenge = ("WWW-Authenticate", f'Basic realm="{self.realm}"')
        self.reply(401, b"unauthorized\n", headers=(challenge,) + tuple(self.extra_headers))
        return False


class BasicChartRepository(BasicAuth, ChartRepository):
    """A chart repository that serves only requests with the right Basic
    credentials."""

    realm = "verdaline charts"

    def do_GET(self):
        if self.authorized():
            ChartRepository.do_GET(self)

    do_HEAD = do_GET


class OCIRegistry(BasicAuth, LoggingHandler):
    """The parts of the OCI distribution API that helm's login and pull use,
    each only for the right Basic credentials (else 401 with a Basic
    challenge): GET /v2/ answers 200, and every chart archive NAME-VERSION.tgz
    of --root is the repository charts/NAME with the tag VERSION (its tag list,
    its manifest and its two blobs). Every other path is 404."""

    realm = "verdaline registry"
    extra_headers = (("Docker-Distribution-API-Version", "registry/2.0"),)

    def not_found(self):
        self.reply(404, b'{"errors":[{"code":"NAME_UNKNOWN"}]}', "application/json", self.extra_headers)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/v2/":
            if self.authorized():
                self.reply(200, b"{}", "application/json", self.extra_headers)
            return
        parts = path.split("/")  # "", "v2", "charts", NAME, what, REFERENCE...
        if len(parts) < 6 or parts[:3] != ["", "v2", "charts"]:
            self.not_found()
            return
        if not self.authorized():
            return
        name, what, ref = parts[3], parts[4], "/".join(parts[5:])
        versions = chart_versions(self.root, name)
        if what == "tags" and ref == "list" and versions:
            body = json.dumps({"name": "charts/" + name, "tags": sorted(versions)}).encode()
            self.reply(200, body, "application/json", self.extra_headers)
        elif what == "manifests" and (ref in versions or any(ref == v["digest"] for v in versions.values())):
            version = ref if ref in versions else next(k for k, v in versions.items() if v["digest"] == ref)
            found = versions[version]
            headers = self.extra_headers + (("Docker-Content-Digest", found["digest"]),)
            self.reply(200, found["manifest"], MANIFEST_TYPE, headers)
        elif what == "blobs" and any(ref in v["blobs"] for v in versions.values()):
            blob = next(v["blobs"][ref] for v in versions.values() if ref in v["blobs"])
            headers = self.extra_headers + (("Docker-Content-Digest", ref),)
            self.reply(200, blob, "application/octet-stream", headers)
        else:
            self.not_found()

    do_HEAD = do_GET


MANIFEST_TYPE = "application/vnd.oci.image.manifest.v1+json"


def digest(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def chart_versions(root, name):
    """VERSION -> {manifest, digest, blobs} for each NAME-VERSION.tgz in root."""
    versions = {}
    for file in sorted(os.listdir(root)):
        if not (file.startswith(name + "-") and file.endswith(".tgz")):
            continue
        version = file[len(name) + 1 : -len(".tgz")]
        with open(os.path.join(root, file), "rb") as f:
            layer = f.read()
        config = json.dumps({"apiVersion": "v2", "name": name, "version": version}).encode()
        manifest = json.dumps(
            {
                "schemaVersion": 2,
                "mediaType": MANIFEST_TYPE,
                "config": {
                    "mediaType": "application/vnd.cncf.helm.config.v1+json",
                    "digest": digest(config),
                    "size": len(config),
                },
                "layers": [
                    {
                        "mediaType": "application/vnd.cncf.helm.chart.content.v1.tar+gzip",
                        "digest": digest(layer),
                        "size": len(layer),
                    }
                ],
            }
        ).encode()
        blobs = {digest(config): config, digest(layer): layer}
        versions[version] = {"manifest": manifest, "digest": digest(manifest), "blobs": blobs}
    return versions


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


class Echo(LoggingHandler):
    """Answers every GET and POST with what it received, as JSON: method,
    path, headers (a list of [name, value]) and body. A path that starts with
    /redirect is answered with a 302 to https://elsewhere.test/landing."""

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/redirect"):
            self.reply(302, b"", headers=(("Location", "https://elsewhere.test/landing"),))
            return
        doc = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "surrogateescape"),
        }
        self.reply(200, json.dumps(doc).encode(), "application/json")

    do_GET = do_POST = answer


class ConnectProxy(BasicAuth, LoggingHandler):
    """An HTTP proxy for HTTPS, as CI runners behind a proxy have: CONNECT
    HOST:PORT opens a tunnel to that port of 127.0.0.1 (no other host: the
    tests reach only loopback) and relays bytes both ways until either side
    closes. Each CONNECT is logged as a request with path HOST:PORT."""

    def do_CONNECT(self):
        auth = self.headers.get("Proxy-Authorization", "")
        token = base64.b64encode(f"{self.username}:{self.password}".encode()).decode()
        host, _, port = self.path.rpartition(":")
        if self.username and auth != "Basic " + token:
            status = 407
        elif host not in ("127.0.0.1", "localhost") or not port.isdigit():
            status = 403
        else:
            status = 200
        log_event("request", method="CONNECT", path=self.path, authorization=auth, status=str(status))
        if status != 200:
            self.send_response(status)
            if status == 407:
                self.send_header("Proxy-Authenticate", 'Basic realm="verdaline proxy"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        relay(self.connection, upstream)
        upstream.close()
        self.close_connection = True


def relay(a, b):
    """Copies bytes between the sockets a and b until either one closes."""
    a.settimeout(None)
    b.settimeout(None)
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for src in ready:
            dst = b if src is a else a
            data = src.recv(65536)
            if not data:
                return
            dst.sendall(data)


KINDS = {
    "chart-repo": ChartRepository,
    "api-probe": APIProbe,
    "basic-chart-repo": BasicChartRepository,
    "oci-registry": OCIRegistry,
    "echo": Echo,
    "connect-proxy": ConnectProxy,
}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """An HTTP server on 127.0.0.1 that makes each connection's TLS handshake
    in the connection's own thread and logs how it went."""

    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # Without it a response written in two parts (headers, then body)
        # waits for the client's delayed ACK before its second part goes.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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


def open_log(path):
    """Opens the event log that log_event appends to."""
    global _log_file
    _log_file = open(path, "ab")


def server_tls(cert, key, client_ca=None):
    """The TLS context of a server with that certificate, requiring a client
    certificate signed by client_ca if given."""
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    if client_ca:
        tls.verify_mode = ssl.CERT_REQUIRED
        tls.load_verify_locations(client_ca)
    return tls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    parser.add_argument("--root", default=".")
    parser.add_argument("--username", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    open_log(args.log)
    handler = KINDS[args.kind]
    handler.root = args.root
    handler.username = args.username
    handler.password = args.password
    server = Server(("127.0.0.1", args.port), handler)
    if args.cert:
        server.tls = server_tls(args.cert, args.key, args.client_ca)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
