"""The STS stand-in's check of AssumeRole's signature against requests that
botocore signs."""

import datetime
import unittest

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from sts import check_signature

KEY, SECRET, REGION = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "eu-west-1"
BODY = b"Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr&RoleSessionName=verdaline"
URL = "https://127.0.0.1:8443/"


def signed(secret=SECRET, token=None, region=REGION, body=BODY):
    request = AWSRequest(method="POST", url=URL, data=body,
                         headers={"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
    SigV4Auth(Credentials(KEY, secret, token), "sts", region).add_auth(request)
    headers = {k.lower(): v for k, v in request.headers.items()}
    headers["host"] = "127.0.0.1:8443"
    return headers


def check(headers, body=BODY, now=None):
    return check_signature("POST", "/", headers, body, KEY, SECRET, REGION, now or datetime.datetime.utcnow())


class CheckSignatureTest(unittest.TestCase):
    def test_accepts_what_botocore_signs(self):
        for token in (None, "FwoG/session+token=="):
            with self.subTest(token=token):
                self.assertIsNone(check(signed(token=token)))

    def test_rejects_what_sts_would(self):
        good = signed()
        cases = {
            "another secret": (signed(secret=SECRET + "x"), BODY, None),
            "another region": (signed(region="us-east-1"), BODY, None),
            "a body changed": (good, BODY.replace(b"role%2Fr", b"role%2Fx"), None),
            "another host": (dict(good, host="127.0.0.1:9443"), BODY, None),
            "no signature": ({k: v for k, v in good.items() if k != "authorization"}, BODY, None),
            "an unsigned session token": (dict(good, **{"x-amz-security-token": "t"}), BODY, None),
            "too old": (good, BODY, datetime.datetime.utcnow() + datetime.timedelta(minutes=16)),
        }
        for name, (headers, body, now) in cases.items():
            with self.subTest(name):
                self.assertIsNotNone(check(headers, body, now))


if __name__ == "__main__":
    unittest.main()
