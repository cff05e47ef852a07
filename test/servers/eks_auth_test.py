"""The test cluster's EKS mode against tokens that botocore signs."""

import base64
import datetime
import types
import unittest
import unittest.mock

from botocore.auth import SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from eks_auth import EksAuth

KEY, SECRET, CLUSTER = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "prod"
NOW = datetime.datetime(2026, 12, 20, 12, 0, 0)


def presign(signed_at, secret=SECRET, cluster=CLUSTER, region="eu-west-1", token=None, host=None):
    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return signed_at

    host = host or f"sts.{region}.amazonaws.com"
    request = AWSRequest(method="GET", url=f"https://{host}/?Action=GetCallerIdentity&Version=2011-06-15",
                         headers={"x-k8s-aws-id": cluster})
    with unittest.mock.patch("botocore.auth.datetime", types.SimpleNamespace(datetime=Frozen)):
        SigV4QueryAuth(Credentials(KEY, secret, token), "sts", region, expires=60).add_auth(request)
    assert signed_at.strftime("X-Amz-Date=%Y%m%dT%H%M%SZ&") in request.url, request.url
    return request.url


def bearer(url):
    return {"Authorization": "Bearer k8s-aws-v1." + base64.urlsafe_b64encode(url.encode()).decode().rstrip("=")}


class EksAuthTest(unittest.TestCase):
    def setUp(self):
        self.auth = EksAuth(types.SimpleNamespace(eks_cluster=CLUSTER, aws_access_key_id=KEY,
                                                  aws_secret_access_key=SECRET))
        self.auth.now = lambda: NOW

    def test_accepts_a_fresh_token_with_or_without_a_session_token(self):
        for token in (None, "FwoG/session+token=="):
            for age in (datetime.timedelta(0), datetime.timedelta(minutes=14, seconds=59)):
                with self.subTest(token=token, age=age):
                    self.assertIsNotNone(self.auth.user(bearer(presign(NOW - age, token=token))))

    def test_rejects_tampered_stale_and_foreign_tokens(self):
        good = presign(NOW)
        cases = {
            "wrong secret": bearer(presign(NOW, secret=SECRET + "x")),
            "another cluster": bearer(presign(NOW, cluster="staging")),
            "stale": bearer(presign(NOW - datetime.timedelta(minutes=15, seconds=1))),
            "from the future": bearer(presign(NOW + datetime.timedelta(minutes=2))),
            "another host": bearer(presign(NOW, host="sts.evil.example")),
            "signature changed": bearer(good[:-1] + ("0" if good[-1] != "0" else "1")),
            "a parameter added": bearer(good.replace("Action=", "Extra=1&Action=")),
            "another action": bearer(good.replace("GetCallerIdentity", "GetSessionToken")),
            "padded": {"Authorization": bearer(good)["Authorization"] + "=="},
            "not Base64": {"Authorization": "Bearer k8s-aws-v1.!!!"},
            "a plain bearer token": {"Authorization": "Bearer verdaline-cluster-token"},
            "no header": {},
        }
        for name, headers in cases.items():
            with self.subTest(name):
                self.assertIsNone(self.auth.user(headers))

    def test_takes_only_the_session_token_it_was_given(self):
        auth = EksAuth(types.SimpleNamespace(eks_cluster=CLUSTER, aws_access_key_id=KEY,
                                             aws_secret_access_key=SECRET, aws_session_token="issued/token=="))
        auth.now = lambda: NOW
        self.assertIsNotNone(auth.user(bearer(presign(NOW, token="issued/token=="))))
        self.assertIsNone(auth.user(bearer(presign(NOW, token="another/token=="))))
        self.assertIsNone(auth.user(bearer(presign(NOW))))


if __name__ == "__main__":
    unittest.main()
