"""Checks the plugin's EKS tokens against Debian's python3-botocore.

    /usr/bin/python3 botocore_check.py PLUGIN

Runs PLUGIN as the credential helper with fixed credentials, decodes the
presigned URL of each token, and has botocore presign the same STS request
at the X-Amz-Date the URL names: both signatures, and every query parameter,
must agree. Prints "N passed, N failed" and exits 1 if any case failed.
"""

import base64
import datetime
import json
import os
import subprocess
import sys
import types
import unittest.mock
import urllib.parse

from botocore.auth import SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ACCESS_KEY = "AKIDEXAMPLE"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
# A session token as STS hands them out: long, with "/", "+" and "=".
SESSION_TOKEN = "IQoJb3JpZ2luX2VjEJr//////////wEaCXVzLWVhc3QtMSJHMEUCIQD+example/token+with=="

CASES = [
    # cluster, region, session token
    ("prod", "eu-west-1", None),
    ("prod", "eu-west-1", SESSION_TOKEN),
    ("team-a.staging_2", "ap-southeast-2", None),
    ("team-a.staging_2", "ap-southeast-2", SESSION_TOKEN),
]


def plugin_token(plugin, cluster, region, token):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "AWS_ACCESS_KEY_ID": ACCESS_KEY, "AWS_SECRET_ACCESS_KEY": SECRET_KEY}
    if token:
        env["AWS_SESSION_TOKEN"] = token
    out = subprocess.run([plugin, "eks-token", cluster, region], env=env, check=True,
                         capture_output=True, text=True).stdout
    credential = json.loads(out)
    encoded = credential["status"]["token"]
    prefix = "k8s-aws-v1."
    assert encoded.startswith(prefix), encoded
    body = encoded[len(prefix):]
    assert "=" not in body, "the token is padded"
    return base64.urlsafe_b64decode(body + "=" * (-len(body) % 4)).decode(), credential


def botocore_url(cluster, region, token, amz_date):
    signed_at = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")

    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return signed_at

    request = AWSRequest(method="GET",
                         url=f"https://sts.{region}.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15",
                         headers={"x-k8s-aws-id": cluster})
    auth = SigV4QueryAuth(Credentials(ACCESS_KEY, SECRET_KEY, token), "sts", region, expires=60)
    with unittest.mock.patch("botocore.auth.datetime", types.SimpleNamespace(datetime=Frozen)):
        auth.add_auth(request)
    return request.url


def check(plugin, cluster, region, token):
    url, credential = plugin_token(plugin, cluster, region, token)
    parts = urllib.parse.urlsplit(url)
    assert (parts.scheme, parts.netloc, parts.path) == ("https", f"sts.{region}.amazonaws.com", "/"), url
    ours = dict(urllib.parse.parse_qsl(parts.query))
    theirs = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(botocore_url(cluster, region, token,
                                                                            ours["X-Amz-Date"])).query))
    assert ours["X-Amz-Signature"] == theirs["X-Amz-Signature"], (ours, theirs)
    assert ours == theirs, (ours, theirs)
    assert ours["X-Amz-Expires"] == "60" and ours["X-Amz-SignedHeaders"] == "host;x-k8s-aws-id"
    assert ours.get("X-Amz-Security-Token") == token
    signed = datetime.datetime.strptime(ours["X-Amz-Date"], "%Y%m%dT%H%M%SZ")
    expiry = datetime.datetime.strptime(credential["status"]["expirationTimestamp"], "%Y-%m-%dT%H:%M:%SZ")
    assert expiry - signed == datetime.timedelta(minutes=14), (signed, expiry)


def main():
    plugin = sys.argv[1]
    passed = failed = 0
    for cluster, region, token in CASES:
        name = f"{cluster} in {region}, {'with' if token else 'without'} a session token"
        try:
            check(plugin, cluster, region, token)
            passed += 1
            print(f"ok: {name}")
        except Exception as e:  # noqa: BLE001 - every failure is reported the same way
            failed += 1
            print(f"FAILED: {name}: {e!r}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
