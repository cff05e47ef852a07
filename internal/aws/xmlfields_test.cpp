#include "internal/aws/xmlfields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace verdaline::aws {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kWanted[] = {"Credentials/AccessKeyId", "Credentials/SessionToken", "Error/Code",
                                        "Error/Message"};

// STS's answer to AssumeRole, as its API reference shows it.
constexpr std::string_view kAssumeRole = R"(<?xml version="1.0" encoding="UTF-8"?>
<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleResult>
    <AssumedRoleUser>
      <Arn>arn:aws:sts::123456789012:assumed-role/demo/verdaline</Arn>
      <AssumedRoleId>ARO123EXAMPLE123:verdaline</AssumedRoleId>
    </AssumedRoleUser>
    <Credentials>
      <AccessKeyId>ASIAIOSFODNN7EXAMPLE</AccessKeyId>
      <SecretAccessKey>wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY</SecretAccessKey>
      <SessionToken>AQoDYXdzEPT//////////wEXAMPLEtc764b+NT=</SessionToken>
      <Expiration>2026-12-20T13:00:00Z</Expiration>
    </Credentials>
    <PackedPolicySize>6</PackedPolicySize>
  </AssumeRoleResult>
  <ResponseMetadata><RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7</RequestId></ResponseMetadata>
</AssumeRoleResponse>
)";

TEST(XMLFieldsTest, ReadsTheWantedLeavesOfAnAnswer) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::string_view xml;
    Fields want;
  } cases[] = {
      {"STS's credentials", kAssumeRole,
       {{"Credentials/AccessKeyId", "ASIAIOSFODNN7EXAMPLE"},
        {"Credentials/SessionToken", "AQoDYXdzEPT//////////wEXAMPLEtc764b+NT="}}},
      {"an error with entities",
       "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"
       "<Message>User &quot;a&quot; &amp; b &lt;c&gt; &#x41;&#66; isn&apos;t</Message></Error></ErrorResponse>",
       {{"Error/Code", "AccessDenied"}, {"Error/Message", "User \"a\" & b <c> AB isn't"}}},
      {"namespace prefixes, attributes, comments and CDATA",
       "<s:Error a='1>2' b=\"x\"><!-- <Code>no</Code> --><s:Code >Throttling</s:Code>"
       "<Message><![CDATA[rate <exceeded>]]></Message></s:Error >",
       {{"Error/Code", "Throttling"}, {"Error/Message", "rate <exceeded>"}}},
      {"the first of each, and an empty element", "<r><Error><Code/><Code>b</Code></Error></r>",
       {{"Error/Code", ""}}},
      {"a leaf under another parent is not wanted", "<r><Other><Code>x</Code></Other></r>", {}},
      {"a multi-byte character", "<Error><Message>&#233;t&#xE9;</Message></Error>",
       {{"Error/Message", "\xc3\xa9t\xc3\xa9"}}},
  };
  for (const Case& c : cases) {
    base::Result<Fields> got = ReadXMLFields(c.xml, kWanted);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(XMLFieldsTest, RefusesWhatIsNoWellFormedXMLWithinTheLimits) {
  std::string deep;
  for (size_t i = 0; i <= kMaxXMLDepth; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::string xml;
    const char* why;
  } cases[] = {
      {"empty", "", "it ends before its root element does"},
      {"plain text", "Service Unavailable", "it has text outside its root"},
      {"an HTML page cut short", "<html><body>502", "it ends before its root element does"},
      {"mismatched tags", "<a><b></a></b>", "an end tag does not match its element"},
      {"a DTD", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "it has a document type declaration"},
      {"an unknown entity", "<a>&nbsp;</a>", "it uses an entity XML does not define"},
      {"a reference to no character", "<a>&#xD800;</a>", "a character reference is no character"},
      {"an unclosed comment", "<a><!-- </a>", "a construct is not closed"},
      {"an unclosed tag", "<a b='>", "a tag is not closed"},
      {"two roots", "<a/><b/>", "it has two root elements"},
      {"too deep", deep, "its elements are nested too deeply"},
      {"a field too long", "<a>" + std::string(16 * 1024 + 1, 'x') + "</a>", "an element's text is longer than 16 KiB"},
      {"too large", "<a>" + std::string(kMaxXMLBytes, ' ') + "</a>", "larger than 256 KiB"},
  };
  for (const Case& c : cases) {
    base::Result<std::map<std::string, std::string>> got = ReadXMLFields(c.xml, kWanted);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_THAT(got.status().message(), HasSubstr(c.why)) << c.what;
  }
}

}  // namespace
}  // namespace verdaline::aws
