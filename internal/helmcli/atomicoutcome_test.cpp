// The closing line of a failed atomic upgrade, from helm's status of the release.
#include "internal/helmcli/atomicoutcome.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::helmcli {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(AtomicOutcomeLineTest, TheClosingLineSaysWhatStateTheReleaseIsIn) {
  struct Case {
    std::string json;
    std::string line;
  } cases[] = {
      {R"({"name":"rel","info":{"status":"deployed","description":"Rollback to 1"},"version":3})",
       "release rel is rolled back to revision 1 (as revision 3)"},
      {R"({"info":{"status":"failed","description":"Upgrade \"rel\" failed: context deadline exceeded"},"version":2})",
       "release rel failed at revision 2 and is not rolled back: Upgrade \"rel\" failed: context deadline exceeded"},
      {R"({"info":{"status":"failed","description":"Rollback \"rel\" failed: timed out"},"version":3})",
       "release rel failed at revision 3 and is not rolled back: Rollback \"rel\" failed: timed out"},
      {R"({"info":{"status":"pending-rollback"},"version":4})",
       "release rel is pending-rollback at revision 4 and is not rolled back"},
      {R"({"info":{"status":"deployed","description":"Rollback to x1"},"version":2})",
       "release rel is deployed at revision 2 and is not rolled back: Rollback to x1"},
      // helm's texts cannot forge a line of the log.
      {R"({"info":{"status":"unknown\u001b[2K\rdeployed","description":"a\nError: forged"},"version":2})",
       "release rel is unknown\\x1b[2K\\rdeployed at revision 2 and is not rolled back: a\\nError: forged"},
      {R"({"info":{"status":"failed","description":"timed out\r\n\u2028done"},"version":2})",
       "release rel failed at revision 2 and is not rolled back: timed out\\r\\n\\u2028done"},
  };
  for (const Case& c : cases) {
    base::Result<ReleaseState> status = ParseReleaseState(c.json);
    ASSERT_TRUE(status.ok()) << c.json << ": " << status.status().message();
    EXPECT_EQ(AtomicOutcome("rel", status), c.line);
  }
  ReleaseState removed;
  removed.notFound = true;
  removed.failure = "exit status 1";
  EXPECT_EQ(AtomicOutcome("rel", removed), "release rel is not installed: helm removed the failed install");
}

}  // namespace
}  // namespace verdaline::helmcli
