#include "internal/cloud/token.h"

#include <gtest/gtest.h>

namespace verdaline::cloud {
namespace {

TEST(ReadTokenAnswerTest, TakesTheTokenAndItsLifetime) {
  struct Case {
    std::string body;
    std::time_t wantExpiry;
  } cases[] = {
      {R"({"access_token":"ya29.x","expires_in":3599,"token_type":"Bearer"})", 1000 + 3599},
      {R"({"token_type":"Bearer","expires_in":"86399","access_token":"ya29.x"})", 1000 + 86399},
      {R"({"access_token":"ya29.x"})", 1000 + kDefaultLifetime},
  };
  for (const Case& c : cases) {
    base::Result<AccessToken> t = ReadTokenAnswer({200, c.body}, 1000);
    ASSERT_TRUE(t.ok()) << c.body << ": " << t.status().message();
    EXPECT_EQ(t->token, "ya29.x");
    EXPECT_EQ(t->expiry, c.wantExpiry) << c.body;
  }
}

TEST(ReadTokenAnswerTest, ARefusalGivesTheProvidersReason) {
  struct Case {
    Answer answer;
    std::string want;
  } cases[] = {
      {{400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})"},
       "HTTP 400: invalid_grant: Invalid JWT Signature."},
      {{401,
        R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided.\r\nTrace ID: 1"})"},
       "HTTP 401: invalid_client: AADSTS7000215: Invalid client secret provided."},
      {{403, R"({"error":{"code":403,"message":"Permission denied"}})"}, "HTTP 403: Permission denied"},
      {{404, "Not Found\n<html>"}, "HTTP 404: Not Found"},
      {{500, ""}, "HTTP 500"},
      {{200, "<html>"}, "HTTP 200 with an answer that is no JSON object"},
      {{200, R"({"token_type":"Bearer"})"}, "HTTP 200 with no access_token in the answer"},
      {{200, R"({"access_token":"x","expires_in":0})"}, "HTTP 200 with a token that has expired (expires_in)"},
  };
  for (const Case& c : cases) {
    base::Result<AccessToken> t = ReadTokenAnswer(c.answer, 1000);
    ASSERT_FALSE(t.ok()) << c.answer.body;
    EXPECT_EQ(t.status().message(), c.want);
  }
}

TEST(EndpointTest, NamesTheMethodAndTheURLWithoutItsQuery) {
  EXPECT_EQ(Endpoint({true, "https://h/t?x=1", {}, {}}), "POST https://h/t");
  EXPECT_EQ(Endpoint({false, "http://m/token", {}, {}}), "GET http://m/token");
}

}  // namespace
}  // namespace verdaline::cloud
