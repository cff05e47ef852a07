#include "internal/aws/sigv4.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace verdaline::aws {
namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST(SigV4Test, DigestsMatchTheirStandardVectors) {
  EXPECT_EQ(HexSHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexSHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(hex(HMACSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// AWS's example of deriving a signing key.
TEST(SigV4Test, SigningKeyMatchesAWSExample) {
  EXPECT_EQ(hex(SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4Test, URIEncodeKeepsOnlyUnreservedBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a%20b"},
      {"a/b+c=d", "a%2Fb%2Bc%3Dd"},
      {"host;x-k8s-aws-id", "host%3Bx-k8s-aws-id"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0", 1), "%00"},
  };
  for (const Case& c : cases) EXPECT_EQ(URIEncode(c.in), c.want) << c.in;
}

// AWS's example of a presigned URL (Amazon S3, query-string authentication):
// GET /test.txt of examplebucket, valid for a day, with an unsigned payload.
PresignRequest s3Example() {
  PresignRequest r;
  r.host = "examplebucket.s3.amazonaws.com";
  r.path = "/test.txt";
  r.region = "us-east-1";
  r.service = "s3";
  r.amzDate = "20130524T000000Z";
  r.expires = 86400;
  r.payloadHash = "UNSIGNED-PAYLOAD";
  return r;
}

const Credentials kS3ExampleKeys = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

TEST(SigV4Test, PresignMatchesAWSExample) {
  EXPECT_EQ(CanonicalRequest(s3Example(), kS3ExampleKeys),
            "GET\n/test.txt\n"
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
            "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host\n"
            "host:examplebucket.s3.amazonaws.com\n\nhost\nUNSIGNED-PAYLOAD");
  EXPECT_EQ(PresignURL(s3Example(), kS3ExampleKeys),
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
            "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&"
            "X-Amz-Expires=86400&X-Amz-SignedHeaders=host&"
            "X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

// The caller's parameters and headers are sorted in with the signing ones;
// header names are lower-cased and values trimmed; a session token is signed.
TEST(SigV4Test, CanonicalRequestSortsAndNormalizes) {
  PresignRequest r;
  r.host = "sts.eu-west-1.amazonaws.com";
  r.query = {{"Version", "2011-06-15"}, {"Action", "GetCallerIdentity"}};
  r.headers = {{"X-K8s-Aws-Id", "  my   cluster "}, {"a-first", "1"}};
  r.region = "eu-west-1";
  r.service = "sts";
  r.amzDate = "20261220T120000Z";
  std::string canonical = CanonicalRequest(r, {"AKID", "secret", "tok/en+="});
  EXPECT_EQ(canonical,
            "GET\n/\nAction=GetCallerIdentity&Version=2011-06-15&X-Amz-Algorithm=AWS4-HMAC-SHA256&"
            "X-Amz-Credential=AKID%2F20261220%2Feu-west-1%2Fsts%2Faws4_request&X-Amz-Date=20261220T120000Z&"
            "X-Amz-Expires=60&X-Amz-Security-Token=tok%2Fen%2B%3D&"
            "X-Amz-SignedHeaders=a-first%3Bhost%3Bx-k8s-aws-id\n"
            "a-first:1\nhost:sts.eu-west-1.amazonaws.com\nx-k8s-aws-id:my cluster\n\n"
            "a-first;host;x-k8s-aws-id\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each input of the signature changes it.
TEST(SigV4Test, SignatureDependsOnEveryInput) {
  PresignRequest base = s3Example();
  std::string url = PresignURL(base, kS3ExampleKeys);
  auto signature = [](const std::string& u) { return u.substr(u.rfind('=') + 1); };
  struct Case {
    const char* what;
    void (*change)(PresignRequest&, Credentials&);
  } cases[] = {
      {"secret", [](PresignRequest&, Credentials& c) { c.secretAccessKey += "x"; }},
      {"session token", [](PresignRequest&, Credentials& c) { c.sessionToken = "t"; }},
      {"date", [](PresignRequest& r, Credentials&) { r.amzDate = "20130524T000001Z"; }},
      {"region", [](PresignRequest& r, Credentials&) { r.region = "us-west-2"; }},
      {"header", [](PresignRequest& r, Credentials&) { r.headers = {{"x-k8s-aws-id", "c"}}; }},
      {"expiry", [](PresignRequest& r, Credentials&) { r.expires = 60; }},
  };
  for (const Case& c : cases) {
    PresignRequest r = base;
    Credentials k = kS3ExampleKeys;
    c.change(r, k);
    EXPECT_NE(signature(PresignURL(r, k)), signature(url)) << c.what;
  }
}

// AWS's example of a request signed in its headers (IAM ListUsers).
HeaderSignRequest iamExample() {
  HeaderSignRequest r;
  r.method = "GET";
  r.host = "iam.amazonaws.com";
  r.query = {{"Version", "2010-05-08"}, {"Action", "ListUsers"}};
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  r.region = "us-east-1";
  r.service = "iam";
  r.amzDate = "20150830T123600Z";
  return r;
}

const Credentials kIAMExampleKeys = {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};

TEST(SigV4Test, HeaderSignatureMatchesAWSExample) {
  EXPECT_EQ(CanonicalRequest(iamExample(), kIAMExampleKeys),
            "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\nhost:iam.amazonaws.com\n"
            "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(SignatureHeaders(iamExample(), kIAMExampleKeys),
            (Headers{{"X-Amz-Date", "20150830T123600Z"},
                     {"Authorization",
                      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
                      "SignedHeaders=content-type;host;x-amz-date, "
                      "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"}}));
}

// A body is signed by its hash, and a session token is sent and signed.
TEST(SigV4Test, HeaderSignatureSignsTheBodyAndTheSessionToken) {
  HeaderSignRequest r;
  r.host = "127.0.0.1:8443";
  r.body = "Action=AssumeRole&Version=2011-06-15";
  r.region = "eu-west-1";
  r.service = "sts";
  r.amzDate = "20261220T120000Z";
  const Credentials keys = {"AKID", "secret", "tok/en+="};
  EXPECT_EQ(CanonicalRequest(r, keys),
            "POST\n/\n\nhost:127.0.0.1:8443\nx-amz-date:20261220T120000Z\nx-amz-security-token:tok/en+=\n\n"
            "host;x-amz-date;x-amz-security-token\n" +
                HexSHA256(r.body));
  auto headers = SignatureHeaders(r, keys);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"X-Amz-Security-Token", "tok/en+="}));
  HeaderSignRequest other = r;
  other.body += "&RoleArn=x";
  EXPECT_NE(SignatureHeaders(other, keys)[2], headers[2]);
}

}  // namespace
}  // namespace verdaline::aws
