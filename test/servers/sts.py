"""A loopback stand-in for AWS STS and the EKS Pod Identity agent.

    /usr/bin/python3 sts.py --log FILE --cert F --key F --region R
        --source-key ID --source-secret S --role ARN --web-identity-token T
        --pod-token P --issue-key ID --issue-secret S --issue-session-token T

Listens on 127.0.0.1 (HTTPS) at a port the kernel picks and prints "port N"
once it accepts connections; runs until it is sent SIGTERM. It checks each
request as the service does and hands out the one set of temporary
credentials it was given (--issue-*), which only it and the test cluster
know:

  - POST with a form body, Action=AssumeRole: the request must be signed by
    Signature Version 4 in its Authorization header with --source-key and
    --source-secret for --region and the service sts (checked here, from
    AWS's description; sts_test.py holds it against botocore's signing), and
    name the role --role;
  - POST, Action=AssumeRoleWithWebIdentity: unsigned, naming --role with the
    WebIdentityToken --web-identity-token;
  - GET /v1/credentials: the Pod Identity agent, whose Authorization header
    must be --pod-token; it answers JSON.

STS answers XML, and its refusals are an <ErrorResponse> with the code STS
gives (SignatureDoesNotMatch, AccessDenied, InvalidIdentityToken). Every
request is logged (serve.py's format) as an "event request" record with the
fields method, path, action, authorization and status.
"""

import argparse
import datetime
import hashlib
import hmac
import http.server
import json
import signal
import sys
import urllib.parse

import serve

MAX_SKEW = datetime.timedelta(minutes=15)


def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def _encode(text):
    return urllib.parse.quote(text, safe="-_.~")


def parse_authorization(value):
    """The Credential, SignedHeaders and Signature of a SigV4 Authorization header, or None."""
    prefix = "AWS4-HMAC-SHA256 "
    if not value.startswith(prefix):
        return None
    parts = {}
    for item in value[len(prefix):].split(","):
        key, sep, v = item.strip().partition("=")
        if not sep or key in parts:
            return None
        parts[key] = v
    if set(parts) != {"Credential", "SignedHeaders", "Signature"}:
        return None
    return parts


def header_signature(secret, method, path, query, headers, signed, body, amz_date, scope):
    """The hex Signature Version 4 of a request signed in its headers:
    `headers` maps lower-case names to values, `signed` lists the signed names
    in order, `scope` is DATE/REGION/SERVICE/aws4_request."""
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    canonical_query = "&".join(f"{k}={v}" for k, v in sorted((_encode(k), _encode(v)) for k, v in pairs))
    canonical_headers = "".join(f"{n}:{' '.join(headers[n].split())}\n" for n in signed)
    canonical = "\n".join([method, path, canonical_query, canonical_headers, ";".join(signed),
                           hashlib.sha256(body).hexdigest()])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in scope.split("/"):
        key = _hmac(key, part)
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


def check_signature(method, target, headers, body, access_key, secret, region, now):
    """None if the request is signed with that key for STS in `region` within
    15 minutes of `now`, else why not. `headers` maps lower-case names."""
    auth = parse_authorization(headers.get("authorization", ""))
    if auth is None:
        return "no Signature Version 4 Authorization header"
    key_id, _, scope = auth["Credential"].partition("/")
    if key_id != access_key:
        return "another access key"
    amz_date = headers.get("x-amz-date", "")
    try:
        signed_at = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")
    except ValueError:
        return "no X-Amz-Date"
    if abs(now - signed_at) > MAX_SKEW:
        return "signed too long ago"
    if scope != f"{amz_date[:8]}/{region}/sts/aws4_request":
        return "another scope"
    signed = auth["SignedHeaders"].split(";")
    if signed != sorted(signed) or not {"host", "x-amz-date", "content-type"} <= set(signed):
        return "the host, content-type and x-amz-date headers are not all signed"
    if "x-amz-security-token" in headers and "x-amz-security-token" not in signed:
        return "the session token is not signed"
    if any(n not in headers for n in signed):
        return "a signed header is missing"
    path, _, query = target.partition("?")
    want = header_signature(secret, method, path, query, headers, signed, body, amz_date, scope)
    if not hmac.compare_digest(auth["Signature"], want):
        return "the signature does not match"
    return None


def credentials_xml(action, args, expiration):
    return (f'<{action}Response xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><{action}Result>'
            f"<AssumedRoleUser><Arn>{args.role}/verdaline</Arn><AssumedRoleId>AROATEST:verdaline</AssumedRoleId>"
            f"</AssumedRoleUser><Credentials><AccessKeyId>{args.issue_key}</AccessKeyId>"
            f"<SecretAccessKey>{args.issue_secret}</SecretAccessKey>"
            f"<SessionToken>{args.issue_session_token}</SessionToken><Expiration>{expiration}</Expiration>"
            f"</Credentials></{action}Result><ResponseMetadata><RequestId>1</RequestId></ResponseMetadata>"
            f"</{action}Response>").encode()


def error_xml(code, message):
    message = message.replace("&", "&amp;").replace("<", "&lt;")
    return (f'<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><Error><Type>Sender</Type>'
            f"<Code>{code}</Code><Message>{message}</Message></Error><RequestId>1</RequestId>"
            f"</ErrorResponse>").encode()


class STS(http.server.BaseHTTPRequestHandler):
    """STS's two role actions and the Pod Identity agent."""

    protocol_version = "HTTP/1.1"
    args = None

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def reply(self, status, body, content_type, action=""):
        serve.log_event("request", method=self.command, path=self.path, action=action,
                        authorization=self.headers.get("Authorization", ""), status=str(status))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def expiration(self):
        later = datetime.datetime.utcnow().replace(microsecond=0) + datetime.timedelta(hours=1)
        return later.strftime("%Y-%m-%dT%H:%M:%SZ")

    def do_GET(self):
        if self.path != "/v1/credentials":
            self.reply(404, b'{"code":"NotFound","message":"no such path"}', "application/json")
        elif not hmac.compare_digest(self.headers.get("Authorization", ""), self.args.pod_token):
            self.reply(401, b'{"code":"AccessDeniedException","message":"the authorization token is not valid"}',
                       "application/json")
        else:
            body = json.dumps({"AccessKeyId": self.args.issue_key, "SecretAccessKey": self.args.issue_secret,
                               "Token": self.args.issue_session_token, "AccountId": "000000000000",
                               "Expiration": self.expiration()}).encode()
            self.reply(200, body, "application/json")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        form = dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True))
        action = form.get("Action", "")
        xml = "text/xml"
        if form.get("Version") != "2011-06-15" or action not in ("AssumeRole", "AssumeRoleWithWebIdentity"):
            self.reply(400, error_xml("InvalidAction", "Could not find operation " + action), xml, action)
            return
        if action == "AssumeRole":
            headers = {k.lower(): v for k, v in self.headers.items()}
            why = check_signature("POST", self.path, headers, body, self.args.source_key, self.args.source_secret,
                                  self.args.region, datetime.datetime.utcnow())
            if why:
                self.reply(403, error_xml("SignatureDoesNotMatch", "The request signature we calculated does not "
                                          "match the signature you provided: " + why), xml, action)
                return
        elif not hmac.compare_digest(form.get("WebIdentityToken", ""), self.args.web_identity_token):
            self.reply(400, error_xml("InvalidIdentityToken", "The web identity token is not valid"), xml, action)
            return
        if form.get("RoleArn") != self.args.role or not form.get("RoleSessionName"):
            self.reply(403, error_xml("AccessDenied", "User: arn:aws:iam::000000000000:user/verdaline-test is not "
                                      f"authorized to perform: sts:{action} on resource: {form.get('RoleArn')}"),
                       xml, action)
            return
        self.reply(200, credentials_xml(action, self.args, self.expiration()), xml, action)


def main():
    parser = argparse.ArgumentParser()
    for name in ("log", "cert", "key", "region", "source-key", "source-secret", "role", "web-identity-token",
                 "pod-token", "issue-key", "issue-secret", "issue-session-token"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    serve.open_log(args.log)
    STS.args = args
    server = serve.Server(("127.0.0.1", 0), STS)
    server.tls = serve.server_tls(args.cert, args.key)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
