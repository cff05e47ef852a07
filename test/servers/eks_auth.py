"""The test cluster's EKS mode: bearer tokens as Amazon EKS takes them.

A token is "k8s-aws-v1." and the unpadded Base64url of a presigned STS
GetCallerIdentity URL. EKS has STS check the signature; here the server
checks it itself, with the one access key and secret it was started with,
by Signature Version 4 (written here from AWS's description, so that it
checks the plugin's signing rather than repeats it). A token is accepted
only when the URL is a GetCallerIdentity call to an STS host of its region,
signs the host and x-k8s-aws-id headers with x-k8s-aws-id naming this
cluster, carries the expected access key and a correct signature (and, when
the server was given one, the session token of those temporary
credentials), and was signed less than 15 minutes ago (and not more than a
minute ahead).
"""

import base64
import datetime
import hashlib
import hmac
import urllib.parse

PREFIX = "k8s-aws-v1."
MAX_AGE = datetime.timedelta(minutes=15)
MAX_SKEW = datetime.timedelta(minutes=1)


def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def _encode(text):
    return urllib.parse.quote(text, safe="-_.~")


def signature(secret, method, host, params, headers, payload_hash=hashlib.sha256(b"").hexdigest()):
    """The hex Signature Version 4 of a presigned request: `params` are the
    query parameters without X-Amz-Signature, `headers` the signed ones
    (lower-case names) with host among them."""
    query = "&".join(f"{k}={v}" for k, v in sorted((_encode(k), _encode(v)) for k, v in params.items()))
    names = sorted(headers)
    canonical = "\n".join([method, "/", query, "".join(f"{n}:{headers[n].strip()}\n" for n in names),
                           ";".join(names), payload_hash])
    date, region, service, _ = params["X-Amz-Credential"].split("/", 1)[1].split("/")
    scope = f"{date}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", params["X-Amz-Date"], scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        key = _hmac(key, part)
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


class EksAuth:
    """Tokens signed with the server's AWS key for its cluster."""

    def __init__(self, args):
        self.cluster = args.eks_cluster
        self.access_key = args.aws_access_key_id
        self.secret = args.aws_secret_access_key
        self.session_token = getattr(args, "aws_session_token", "") or None
        self.now = datetime.datetime.utcnow

    def user(self, headers):
        """The user a request authenticates as, or None."""
        auth = headers.get("Authorization", "")
        if not auth.startswith("Bearer " + PREFIX):
            return None
        try:
            return self.check(auth[len("Bearer " + PREFIX):])
        except (ValueError, KeyError, UnicodeDecodeError):
            return None

    def check(self, body):
        if "=" in body:
            return None
        url = base64.urlsafe_b64decode(body + "=" * (-len(body) % 4)).decode()
        parts = urllib.parse.urlsplit(url)
        pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True)
        params = dict(pairs)
        if len(params) != len(pairs):
            return None
        access_key, date, region, service, terminal = params["X-Amz-Credential"].split("/")
        if (parts.scheme, parts.netloc, parts.path, parts.fragment) != ("https", f"sts.{region}.amazonaws.com", "/", ""):
            return None
        if (params.get("Action"), params.get("Version"), params.get("X-Amz-Algorithm")) != (
                "GetCallerIdentity", "2011-06-15", "AWS4-HMAC-SHA256"):
            return None
        if access_key != self.access_key or service != "sts" or terminal != "aws4_request":
            return None
        if params["X-Amz-SignedHeaders"] != "host;x-k8s-aws-id" or not date == params["X-Amz-Date"][:8]:
            return None
        signed_at = datetime.datetime.strptime(params["X-Amz-Date"], "%Y%m%dT%H%M%SZ")
        age = self.now() - signed_at
        if age > MAX_AGE or age < -MAX_SKEW or not 0 < int(params["X-Amz-Expires"]) <= 900:
            return None
        if self.session_token is not None and params.get("X-Amz-Security-Token") != self.session_token:
            return None
        given = params.pop("X-Amz-Signature")
        want = signature(self.secret, "GET", parts.netloc, params,
                         {"host": parts.netloc, "x-k8s-aws-id": self.cluster})
        if not hmac.compare_digest(given, want):
            return None
        return "arn:aws:iam::000000000000:user/verdaline-test"
