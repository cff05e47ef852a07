// Retries: the policy `retries` and `retry_delay` give, and the network steps
// that fail and are tried again, with the line each failed try prints.
#include "internal/run/retry.h"

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "internal/run/addrepo.h"
#include "internal/run/depaction.h"
#include "internal/run/depupdate.h"
#include "internal/run/registrylogin.h"
#include "internal/run/scripted_test_fixture.h"

namespace verdaline::run {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(RetryPolicyTest, TheDelayDoublesUpToFiveMinutesUnlessItStartsLonger) {
  struct Case {
    std::chrono::nanoseconds first;
    long long retry;
    std::chrono::nanoseconds want;
  } cases[] = {
      {5s, 1, 5s},          {5s, 2, 10s},        {5s, 3, 20s},        {5s, 6, 160s},       {5s, 7, 5min},
      {5s, 2147483647, 5min}, {3min, 2, 5min},   {250ms, 4, 2s},      {0s, 1, 0s},         {0s, 2147483647, 0s},
      {10min, 1, 10min},    {10min, 30, 10min},  {1ns, 40, 5min},
  };
  for (const Case& c : cases) {
    RetryPolicy policy{3, c.first};
    EXPECT_EQ(policy.Delay(c.retry), c.want) << c.first.count() << "ns, retry " << c.retry;
  }
}

TEST(RetryPolicyTest, ReadsTheCountAndTheDelayAndRefusesADelayThatIsNoDuration) {
  struct Case {
    const char* retries;
    const char* delay;
    int wantRetries;
    std::chrono::nanoseconds wantDelay;
    const char* message;  ///< empty: read
  } cases[] = {
      {"", "", 0, 5s, ""},
      {"3", "", 3, 5s, ""},
      {"2147483647", "1m30s", 2147483647, 90s, ""},
      {"1", "250ms", 1, 250ms, ""},
      {"1", "0s", 1, 0s, ""},
      {"1", "90", 1, 90s, ""},
      {"1", "5x", 0, 0s, "retry_delay is '5x': not a duration such as 5s, 1m or 1h30m"},
      {"1", "-1s", 0, 0s, "retry_delay is '-1s': not a duration such as 5s, 1m or 1h30m"},
      {"1", "soon\n", 0, 0s, "retry_delay is 'soon\\n': not a duration such as 5s, 1m or 1h30m"},
  };
  for (const Case& c : cases) {
    env::Config cfg;
    cfg.Retries = c.retries;
    cfg.RetryDelay = c.delay;
    base::Result<RetryPolicy> got = ReadRetryPolicy(cfg);
    if (*c.message != '\0') {
      EXPECT_EQ(got.status().message(), c.message);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(got->retries, c.wantRetries) << c.retries;
    EXPECT_EQ(got->firstDelay, c.wantDelay) << c.delay;
  }
}

TEST(RetryPolicyTest, TheLineSaysTheDelayAsGoDoesAndASplitSecondInMilliseconds) {
  struct Case {
    std::chrono::nanoseconds delay;
    const char* want;
  } cases[] = {{0s, "0s"}, {10ms, "10ms"}, {999ms, "999ms"}, {5s, "5s"}, {160s, "2m40s"}, {5min, "5m0s"}};
  for (const Case& c : cases) EXPECT_EQ(DelayText(c.delay), c.want);
  EXPECT_EQ(RetryLine("helm repo add a", 2, RetryPolicy{4, 5s}, "Error: down", "retrying in 10s"),
            "helm repo add a: attempt 2 of 5 failed: Error: down; retrying in 10s\n");
}

/// The network steps, each with what its retry lines call it.
struct NetworkStep {
  const char* what;
  std::function<std::unique_ptr<Step>(const env::Config&)> make;
};

std::vector<NetworkStep> networkSteps() {
  return {
      {"helm repo add stable",
       [](const env::Config& c) { return NewAddRepo(c, env::ParseRepository("stable=https://charts.example.com")); }},
      {"helm registry login ghcr.io", [](const env::Config& c) { return NewRegistryLogin(c); }},
      {"helm dependency update", [](const env::Config& c) { return NewDepUpdate(c); }},
      {"helm dependency build", [](const env::Config& c) {
         env::Config build = c;
         build.DependenciesAction = "build";
         return NewDepAction(build);
       }},
  };
}

class NetworkRetryTest : public ScriptedHelmTest {
 protected:
  void SetUp() override {
    ScriptedHelmTest::SetUp();
    cfg_.Chart = "./c";
    cfg_.OCIRegistry = "ghcr.io";
    cfg_.OCIUsername = "bot";
    cfg_.OCIPassword = "oci-pw";
    cfg_.RetryDelay = "0s";
  }
};

TEST_F(NetworkRetryTest, EachNetworkStepIsTriedAgainWithTheSameCommandUntilItSucceeds) {
  cfg_.Retries = "3";
  for (const NetworkStep& step : networkSteps()) {
    SCOPED_TRACE(step.what);
    calls_.clear();
    out_ = err_ = base::StringOutput();
    replies_ = {{"", 1, false, "Error: looks like the repository cannot be reached: 503 Service Unavailable\n"},
                {"", 1, false, "something\nError: connection reset by peer\nmore detail\n"},
                {"done\n", 0}};
    base::Status s = Executed(*step.make(cfg_));
    EXPECT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[1], calls_[0]);
    EXPECT_EQ(calls_[2], calls_[0]);
    EXPECT_EQ(err_.str(),
              "Error: looks like the repository cannot be reached: 503 Service Unavailable\n" +
                  fmt::format("{}: attempt 1 of 4 failed: Error: looks like the repository cannot be reached: 503 "
                              "Service Unavailable; retrying in 0s\n",
                              step.what) +
                  "something\nError: connection reset by peer\nmore detail\n" +
                  fmt::format("{}: attempt 2 of 4 failed: Error: connection reset by peer; retrying in 0s\n", step.what))
        << "helm's standard error passes on, each retry line after it";
    EXPECT_EQ(out_.str(), "done\n");
  }
}

TEST_F(NetworkRetryTest, TheLastFailureEndsTheStepWithNoLineOfItsOwn) {
  cfg_.Retries = "1";
  for (const NetworkStep& step : networkSteps()) {
    SCOPED_TRACE(step.what);
    calls_.clear();
    err_ = base::StringOutput();
    replies_ = {{"", 1}, {"", 2, false, "Error: still down\n"}};
    EXPECT_EQ(Executed(*step.make(cfg_)).message(), "exit status 2");
    EXPECT_EQ(calls_.size(), 2u);
    EXPECT_EQ(err_.str(), fmt::format("{}: attempt 1 of 2 failed: exit status 1; retrying in 0s\nError: still down\n",
                                      step.what))
        << "a helm that printed nothing is named by how it exited";
  }
}

TEST_F(NetworkRetryTest, WithoutRetriesAFailureIsFinal) {
  for (const char* retries : {"", "0"}) {
    for (const NetworkStep& step : networkSteps()) {
      calls_.clear();
      err_ = base::StringOutput();
      cfg_.Retries = retries;
      replies_ = {{"", 1, false, "Error: down\n"}, {"", 0}};
      EXPECT_EQ(Executed(*step.make(cfg_)).message(), "exit status 1") << step.what;
      EXPECT_EQ(calls_.size(), 1u) << step.what;
      EXPECT_EQ(err_.str(), "Error: down\n") << step.what;
    }
  }
}

TEST_F(NetworkRetryTest, ABadDelayFailsEachStepBeforeItRunsHelm) {
  cfg_.Retries = "2";
  cfg_.RetryDelay = "five seconds";
  for (const NetworkStep& step : networkSteps()) {
    calls_.clear();
    EXPECT_EQ(Failure(*step.make(cfg_)), "retry_delay is 'five seconds': not a duration such as 5s, 1m or 1h30m")
        << step.what;
  }
}

TEST_F(NetworkRetryTest, TheRetryLineIsRedactedAndEscaped) {
  cfg_.Retries = "1";
  cfg_.Secrets.Add("hunter2-secret");
  replies_ = {{"", 1, false, "Error: login as bot:hunter2-secret refused \x1b[31m\n"}, {"", 0}};
  EXPECT_TRUE(Executed(*NewRegistryLogin(cfg_)).ok());
  EXPECT_THAT(err_.str(), HasSubstr("helm registry login ghcr.io: attempt 1 of 2 failed: Error: login as "
                                    "bot:(redacted) refused \\x1b[31m; retrying in 0s\n"));
}

// helm reads a password from its standard input: each new try is fed it again.
TEST_F(StdinTest, EachTryGetsThePasswordAgain) {
  auto tries = std::make_shared<int>(0);
  command = [this, tries](const std::string&, Args args) {
    calls_.push_back(args);
    return NewExecCmd("/bin/sh", {"-c", "cat; exit \"$1\"", "sh", ++*tries < 3 ? "1" : "0"});
  };
  cfg_.Retries = "2";
  cfg_.RetryDelay = "0s";
  cfg_.OCIRegistry = "ghcr.io";
  cfg_.OCIUsername = "bot";
  cfg_.OCIPassword = "oci-pw";
  EXPECT_EQ(Input(*NewRegistryLogin(cfg_)), "oci-pwoci-pwoci-pw");
  EXPECT_EQ(Input(*NewAddRepo(cfg_, [] {
              env::Repository r = env::ParseRepository("priv=https://p");
              r.Username = "alice";
              r.Password = "pw-1";
              return r;
            }())),
            "pw-1") << "a new step starts with its first try";
  EXPECT_EQ(calls_.size(), 4u);
}

}  // namespace
}  // namespace verdaline::run
