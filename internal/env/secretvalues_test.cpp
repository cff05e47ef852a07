// Which parts of the secret values become secrets, and which texts are refused.
#include "internal/env/secretvalues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::env {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks both sides of the recording: nested scalars, sequence items and single lines of a block
// value get redacted, while a log made up only of keys comes back unchanged.
TEST(SecretValuesTest, EveryValueAtAnyDepthIsRedactedAndTheKeysStayReadable) {
  // The quoted value is written with a backslash and a t, which YAML decodes to a real tab; the
  // log case below holds that tab, so it matches the decoded value, not the source spelling.
  const std::string text =
      "db:\n  password: hunter2\n  hosts: [alpha-host, beta-host]\n"
      "cert: |\n  -----BEGIN-----\n  AAAABBBB\n  -----END-----\n"
      "quoted: \"tab\\there\"\n";
  base::Secrets secrets;
  ASSERT_TRUE(RecordSecretValues(text, secrets).ok());
  // One marker for the whole text shows that the text itself is a secret, not just the values
  // inside it.
  EXPECT_EQ(secrets.Redact(text), "(redacted)");
  struct Case {
    std::string log;   ///< a line that helm or a trace might print
    std::string want;  ///< what the log then shows
  } cases[] = {
      {"password=hunter2;", "password=(redacted);"},
      {"hosts alpha-host and beta-host", "hosts (redacted) and (redacted)"},
      {"quoted: tab\there", "quoted: (redacted)"},
      // A multi-line value printed one line at a time, indented otherwise.
      {"    AAAABBBB", "    (redacted)"},
      {"-----BEGIN-----\nAAAABBBB\n", "(redacted)\n(redacted)\n"},
      {"db: password: hosts: cert: quoted:", "db: password: hosts: cert: quoted:"},
  };
  // The BEGIN case lacks the END line, so the full cert value cannot match and each line is
  // redacted by its own entry, giving two markers.
  for (const Case& c : cases) EXPECT_EQ(secrets.Redact(c.log), c.want) << c.log;
}

// A chart prints values through b64enc, quote and toJson, and helm decodes
// a !!binary value: those forms are redacted as the value is.
TEST(SecretValuesTest, TheFormsTemplatesPrintValuesInAreRedacted) {
  const std::string text =
      "password: 'pa\"ss\\w<&>rd\t1'\n"
      "key: !!binary |\n  ZGVjb2RlZC1rZXktYnl0\n  ZXM=\n"
      "lines: |\n  first-line-9\n  second\"line\n";
  base::Secrets secrets;
  ASSERT_TRUE(RecordSecretValues(text, secrets).ok());
  struct Case {
    std::string log, want;
  } cases[] = {
      {"password: cGEic3NcdzwmPnJkCTE=", "password: (redacted)"},            // b64enc
      {"password: cGEic3NcdzwmPnJkCTE", "password: (redacted)"},             // unpadded
      {"auth: dXNlcjpwYSJzc1x3PCY+cmQJMUBob3N0", "auth: dXNlcjp(redacted)UBob3N0"},  // b64enc (printf "user:%s@host" ...)
      {"password: \"pa\\\"ss\\\\w<&>rd\\t1\"", "password: \"(redacted)\""},   // quote
      {"{\"password\":\"pa\\\"ss\\\\w\\u003c\\u0026\\u003erd\\t1\"}",
       "{\"password\":\"(redacted)\"}"},                                        // toJson
      {"key: decoded-key-bytes", "key: (redacted)"},                       // !!binary, decoded
      {"lines: \"first-line-9\\nsecond\\\"line\\n\"", "lines: \"(redacted)\""},
      {"second: c2Vjb25kImxpbmU=", "second: (redacted)"},                 // one line of it, b64enc
  };
  for (const Case& c : cases) EXPECT_EQ(secrets.Redact(c.log), c.want) << c.log;
}

// The limit is kMinSecretValue, 4 bytes: 123 has three and stays readable, abcd has four and is
// redacted.
TEST(SecretValuesTest, ShortAndCommonValuesDoNotGarbleOtherMessages) {
  const std::string text = "replicas: 1\nenabled: true\noff: False\nnone: null\npin: 123\ntoken: abcd\n";
  base::Secrets secrets;
  ASSERT_TRUE(RecordSecretValues(text, secrets).ok());
  EXPECT_EQ(secrets.Redact(text), "(redacted)");
  EXPECT_EQ(secrets.Redact("while executing *run.Upgrade step: exit status 1"),
            "while executing *run.Upgrade step: exit status 1");
  EXPECT_EQ(secrets.Redact("Debug:true DryRun:False x:null y:123"), "Debug:true DryRun:False x:null y:123");
  EXPECT_EQ(secrets.Redact("token=abcd"), "token=(redacted)");
}

// The same record serves both calls, so a size of 1 after "{}" also shows that the empty text
// added nothing. "{}" counts despite its two bytes, because the length limit is not applied to the
// whole text.
TEST(SecretValuesTest, AnEmptyTextRecordsNothingAndAnEmptyMappingOnlyItself) {
  base::Secrets secrets;
  ASSERT_TRUE(RecordSecretValues("", secrets).ok());
  EXPECT_TRUE(secrets.empty());
  ASSERT_TRUE(RecordSecretValues("{}", secrets).ok());
  EXPECT_EQ(secrets.size(), 1u);
}

TEST(SecretValuesTest, TextThatIsNoOneMappingFailsWithTheLineAndWithoutTheText) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"a: ok\n  b: s3cr3t-value\n", "secret_values is not a YAML mapping: line 2: illegal map value"},
      {"a: \"s3cr3t-value", "secret_values is not a YAML mapping: line 1: illegal EOF in scalar"},
      // The fault is where the input ends without closing the flow.
      {"a: 1\nb: [s3cr3t-value, 2\n", "secret_values is not a YAML mapping: line 3: end of sequence flow not found"},
      {"- s3cr3t-value\n", "secret_values is not a YAML mapping: it is a sequence"},
      {"s3cr3t-value", "secret_values is not a YAML mapping: it is a scalar"},
      {"# s3cr3t-value\n", "secret_values is not a YAML mapping: it holds no YAML document"},
      {"a: s3cr3t-value\n---\nb: 2\n", "secret_values is not a YAML mapping: it holds 2 YAML documents, not one"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that no earlier text can account for the redaction checked
    // below.
    base::Secrets secrets;
    base::Status s = RecordSecretValues(c.text, secrets);
    EXPECT_EQ(s.message(), c.message) << c.text;
    EXPECT_THAT(s.message(), Not(HasSubstr("s3cr3t")));
    EXPECT_EQ(secrets.Redact(c.text), "(redacted)") << "the text is a secret even when it is refused";
  }
}

}  // namespace
}  // namespace verdaline::env
