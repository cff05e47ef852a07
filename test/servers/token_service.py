"""Loopback stand-ins for the token services of Google and Microsoft Entra.

    /usr/bin/python3 token_service.py PROVIDER --log FILE --issued FILE [--cert F --key F]
        google:    --key-out FILE   (writes the service-account key it takes)
        metadata:  (plain HTTP, as the metadata server of a GCE node speaks)
        entra:     --tenant T --client-id C (--client-secret S | --assertion A)

Prints "port N" once it listens. Each provider checks a token request as
the real one does, with the reference implementations Debian ships
(python3-jwt and python3-cryptography verify the RS256 assertion):

    google    POST /token, a form with grant_type jwt-bearer and an assertion
              signed RS256 with the key it wrote, whose iss is the key's
              client_email, aud its token_uri, scope cloud-platform, and exp
              an hour after an iat of about now;
    metadata  GET /computeMetadata/v1/instance/service-accounts/default/token
              with the header Metadata-Flavor: Google;
    entra     POST /TENANT/oauth2/v2.0/token, a client-credentials form for
              the AKS server application's scope, with the client's secret or
              its federated assertion.

A request it takes gets a new random access token, which is appended to the
--issued file, one a line, for the test cluster's "issued" mode to accept;
a request it refuses gets the provider's OAuth error. Every request is
logged (serve.py's "request" record) with a field grant: "issued" or the
error.
"""

import argparse
import json
import secrets
import signal
import sys
import time
import urllib.parse

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

import serve

GOOGLE_SCOPE = "https://www.googleapis.com/auth/cloud-platform"
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"
AKS_SCOPE = "6dae42f8-4368-4678-94ff-3960e28e3630/.default"
ASSERTION_TYPE = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"
METADATA_PATH = "/computeMetadata/v1/instance/service-accounts/default/token"
CLIENT_EMAIL = "verdaline-deploy@verdaline-test.iam.gserviceaccount.com"
LIFETIME = 3599


class TokenHandler(serve.LoggingHandler):
    """Answers token requests; `check` says why one is refused, or None."""

    issued = ""
    settings = None

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.command == "POST" and self.headers.get("Content-Type", "") != "application/x-www-form-urlencoded":
            return None
        return dict(urllib.parse.parse_qsl(body, keep_blank_values=True))

    def answer(self):
        form = self.form()
        refusal = self.check(form) if form is not None else (400, "invalid_request", "the body is no form")
        if refusal:
            status, error, description = refusal
            serve.log_event("token", grant=error, path=self.path)
            body = {"error": error, "error_description": description}
            self.reply(status, json.dumps(body).encode(), "application/json")
            return
        token = self.prefix + secrets.token_urlsafe(24)
        with open(self.issued, "a") as f:
            f.write(token + "\n")
        serve.log_event("token", grant="issued", path=self.path)
        body = {"access_token": token, "expires_in": LIFETIME, "token_type": "Bearer"}
        self.reply(200, json.dumps(body).encode(), "application/json")

    do_GET = do_POST = answer


class Google(TokenHandler):
    prefix = "ya29.verdaline-"
    public_key = None
    token_uri = ""

    def check(self, form):
        if self.command != "POST" or self.path != "/token":
            return 404, "not_found", "no such endpoint"
        if form.get("grant_type") != JWT_BEARER:
            return 400, "unsupported_grant_type", "Invalid grant_type: " + form.get("grant_type", "")
        try:
            claims = jwt.decode(form.get("assertion", ""), self.public_key, algorithms=["RS256"],
                                audience=self.token_uri, options={"require": ["iss", "aud", "iat", "exp"]})
        except jwt.InvalidSignatureError:
            return 400, "invalid_grant", "Invalid JWT Signature."
        except jwt.PyJWTError as e:
            return 400, "invalid_grant", f"Invalid JWT: {e}"
        if claims["iss"] != CLIENT_EMAIL:
            return 400, "invalid_grant", "Invalid JWT: iss is not the key's client_email"
        if claims.get("scope") != GOOGLE_SCOPE:
            return 400, "invalid_scope", "Invalid OAuth scope or ID token audience provided."
        if claims["exp"] - claims["iat"] != 3600 or abs(claims["iat"] - time.time()) > 300:
            return 400, "invalid_grant", "Invalid JWT: Token must be a short-lived token and in a reasonable timeframe."
        return None


class Metadata(TokenHandler):
    prefix = "ya29.metadata-"

    def check(self, form):
        if self.command != "GET" or self.path != METADATA_PATH:
            return 404, "not_found", "no such endpoint"
        if self.headers.get("Metadata-Flavor") != "Google":
            return 403, "forbidden", "Missing Metadata-Flavor:Google header."
        return None


class Entra(TokenHandler):
    prefix = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.aks-"

    def check(self, form):
        s = self.settings
        if self.command != "POST" or self.path != f"/{s.tenant}/oauth2/v2.0/token":
            return 400, "invalid_tenant", f"AADSTS90002: Tenant '{self.path.split('/')[1]}' not found."
        if form.get("grant_type") != "client_credentials":
            return 400, "unsupported_grant_type", "AADSTS70003: The app requested an unsupported grant type."
        if form.get("client_id") != s.client_id:
            return 400, "unauthorized_client", f"AADSTS700016: Application '{form.get('client_id')}' was not found."
        if form.get("scope") != AKS_SCOPE:
            return 400, "invalid_scope", "AADSTS70011: The provided value for the input parameter 'scope' is not valid."
        if s.client_secret:
            if form.get("client_secret") != s.client_secret:
                return 401, "invalid_client", "AADSTS7000215: Invalid client secret provided."
            return None
        if form.get("client_assertion_type") != ASSERTION_TYPE or form.get("client_assertion") != s.assertion:
            return 401, "invalid_client", "AADSTS700211: No matching federated identity record found."
        return None


PROVIDERS = {"google": Google, "metadata": Metadata, "entra": Entra}


def google_key(path, url):
    """Makes the key pair and writes the service-account key JSON."""
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = private.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    key = {"type": "service_account", "project_id": "verdaline-test", "private_key_id": "1",
           "private_key": pem, "client_email": CLIENT_EMAIL, "client_id": "1", "token_uri": url + "/token"}
    with open(path, "w") as f:
        json.dump(key, f)
    return private.public_key()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("provider", choices=sorted(PROVIDERS))
    parser.add_argument("--log", required=True)
    parser.add_argument("--issued", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--key-out", default="")
    parser.add_argument("--tenant", default="")
    parser.add_argument("--client-id", default="")
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--assertion", default="")
    args = parser.parse_args()

    serve.open_log(args.log)
    handler = PROVIDERS[args.provider]
    handler.issued, handler.settings = args.issued, args
    server = serve.Server(("127.0.0.1", 0), handler)
    if args.cert:
        server.tls = serve.server_tls(args.cert, args.key)
    scheme = "https" if args.cert else "http"
    if args.provider == "google":
        handler.token_uri = f"{scheme}://127.0.0.1:{server.server_address[1]}/token"
        handler.public_key = google_key(args.key_out, f"{scheme}://127.0.0.1:{server.server_address[1]}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
