#include "internal/helmcli/releasestate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/rfc3339.h"

namespace verdaline::helmcli {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(ReleaseStateTest, StatusJSONGivesStatusRevisionAndTime) {
  base::Result<ReleaseState> got = ParseReleaseState(
      R"({"name":"rel","info":{"first_deployed":"2026-12-20T17:00:00Z","last_deployed":"2026-12-20T17:40:05.1Z",)"
      R"("status":"pending-upgrade","notes":"x"},"config":{"password":"s3cret"},"version":2,"namespace":"prod"})");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_TRUE(got->exists);
  EXPECT_TRUE(got->Pending());
  EXPECT_EQ(got->status, "pending-upgrade");
  EXPECT_EQ(got->version, 2);
  EXPECT_EQ(got->lastDeployed, at(2026, 12, 20, 17, 40, 5));

  got = ParseReleaseState(R"({"info":{"status":"deployed","last_deployed":""},"version":1})");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->Pending());
  EXPECT_FALSE(got->lastDeployed) << "an unreadable time is unknown, not the epoch";
}

TEST(ReleaseStateTest, StatusJSONWithoutTheFieldsIsAFailure) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"", "helm status printed no JSON"},
      {"Error: release: not found", "helm status printed no JSON"},
      {R"({"info":{"status":"deployed"}})", "helm status printed no .info.status and .version"},
      {R"({"info":{"status":2},"version":1})", "helm status printed no .info.status and .version"},
      {R"({"info":{"status":"deployed"},"version":"1"})", "helm status printed no .info.status and .version"},
      {R"(["deployed"])", "helm status printed no .info.status and .version"},
      {"[1]", "helm status printed no .info.status and .version"},
      {R"({"version":2})", "helm status printed no .info.status and .version"},
      {R"({"version":"two"})", "helm status printed no .info.status and .version"},
      {R"({"info":{"status":"deployed"},"version":0})", "helm status printed no .info.status and .version"},
      {R"({"info":{"status":"deployed"},"version":-1})", "helm status printed no .info.status and .version"},
      {R"({"version": [)", "helm status printed no JSON"},
  };
  for (const Case& c : cases) {
    base::Result<ReleaseState> got = ParseReleaseState(c.json);
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.status().message(), c.message);
  }
}

// Parsing builds a value for every level, so JSON nested without end would
// take memory without end: it is refused after one pass that counts.
TEST(ReleaseStateTest, JSONNestedDeeperThanAnyReleaseIsRefusedUnparsed) {
  auto nested = [](size_t depth) {
    return R"({"info":{"status":"deployed"},"version":1,"config":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  EXPECT_TRUE(ParseReleaseState(nested(kMaxJSONNesting - 1)).ok());
  const std::string refused = "helm status printed JSON nested deeper than 512 levels";
  EXPECT_EQ(ParseReleaseState(nested(kMaxJSONNesting)).status().message(), refused);
  EXPECT_EQ(ParseReleaseState(std::string(30'000'000, '[')).status().message(), refused);
  EXPECT_EQ(ParseLastGoodRevision(std::string(30'000'000, '{'), 2).status().message(),
            "helm history printed JSON nested deeper than 512 levels");
  // Brackets inside strings, escaped quotes among them, are text.
  const std::string inString = R"({"info":{"status":"deployed","description":"\")" + std::string(1000, '[') +
                               R"("},"version":1})";
  base::Result<ReleaseState> got = ParseReleaseState(inString);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->description.size(), 1001u);
}

TEST(ReleaseStateTest, TheRevisionToGoBackToIsTheNewestOnceDeployedBelowThePendingOne) {
  const char* history =
      R"([{"revision":1,"status":"superseded"},{"revision":3,"status":"superseded"},)"
      R"({"revision":2,"status":"superseded"},{"revision":4,"status":"failed"},)"
      R"({"revision":5,"status":"pending-rollback"},{"revision":6,"status":"deployed"},{"status":"deployed"}])";
  struct Case {
    long long below;
    std::optional<long long> want;
  } cases[] = {{7, 6}, {6, 3}, {5, 3}, {3, 2}, {1, std::nullopt}};
  for (const Case& c : cases) {
    base::Result<std::optional<long long>> got = ParseLastGoodRevision(history, c.below);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.below;
  }
  const char* kept = R"([{"revision":1,"status":"superseded"},{"revision":2,"status":"uninstalled"},)"
                     R"({"revision":3,"status":"pending-install"}])";
  EXPECT_EQ(*ParseLastGoodRevision(kept, 3), 2) << "deployed until it was uninstalled with its history kept";
  EXPECT_EQ(ParseLastGoodRevision(R"({"revision":1})", 2).status().message(), "helm history printed no list of revisions");
  EXPECT_EQ(ParseLastGoodRevision("[", 2).status().message(), "helm history printed no JSON");
}

// `helm history --max 1` lists one revision; a longer list counts its newest.
TEST(ReleaseStateTest, TheLatestRevisionIsTheNewestListed) {
  struct Case {
    std::string history;
    std::optional<Revision> want;
  } cases[] = {
      {R"([{"revision":2,"updated":"2026-12-31T20:06:07Z","status":"deployed","chart":"c2-0.1.0",)"
       R"("app_version":"1.4","description":"Upgrade complete"}])",
       Revision{2, "deployed", "c2-0.1.0", "1.4", "Upgrade complete"}},
      {R"([{"revision":3,"status":"failed"},{"revision":5,"status":"deployed","chart":"c-0.2.0"},)"
       R"({"revision":4,"status":"superseded"},{"status":"deployed"}])",
       Revision{5, "deployed", "c-0.2.0", "", ""}},
      {"[]", std::nullopt},
      {R"([{"status":"deployed"}])", std::nullopt},
  };
  for (const Case& c : cases) {
    base::Result<std::optional<Revision>> got = ParseLatestRevision(c.history);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(*got, c.want) << c.history;
  }
  EXPECT_EQ(ParseLatestRevision(R"({"revision":1})").status().message(), "helm history printed no list of revisions");
  EXPECT_EQ(ParseLatestRevision("[").status().message(), "helm history printed no JSON");
}

TEST(ReleaseStateTest, DescribingAPendingRevisionGivesItsAge) {
  ReleaseState state;
  state.exists = true;
  state.status = "pending-install";
  state.version = 1;
  state.lastDeployed = at(2026, 12, 20, 17, 40, 5);
  EXPECT_EQ(DescribePending("rel", state, at(2026, 12, 20, 17, 43, 17)),
            "release 'rel' is pending: revision 1 is pending-install, last touched 3m12s ago");
  EXPECT_THAT(DescribePending("rel", state, at(2026, 12, 20, 17, 40, 0)), HasSubstr("in the future"));
  // Dates nanoseconds cannot hold: a year of 9999 is still in the future,
  // and Go's zero time as long ago as Go's longest duration says.
  state.lastDeployed = base::ParseRFC3339("9999-12-31T23:59:59Z");
  EXPECT_THAT(DescribePending("rel", state, at(2026, 12, 20, 17, 40, 0)), HasSubstr("last touched in the future"));
  EXPECT_EQ(Age(state, at(2026, 12, 20, 17, 40, 0)), std::nullopt);
  state.lastDeployed = base::ParseRFC3339("0001-01-01T00:00:00Z");
  EXPECT_THAT(DescribePending("rel", state, at(2026, 12, 20, 17, 40, 0)),
              HasSubstr("last touched 2562047h47m16s ago"));
  ASSERT_TRUE(Age(state, at(2026, 12, 20, 17, 40, 0)).has_value());
  EXPECT_TRUE(AtLeast(*Age(state, at(2026, 12, 20, 17, 40, 0)), std::chrono::nanoseconds::max()));
  EXPECT_FALSE(AtLeast(std::chrono::seconds(60), std::chrono::nanoseconds::max()));
  EXPECT_TRUE(AtLeast(std::chrono::seconds(60), std::chrono::seconds(60)));
  EXPECT_FALSE(AtLeast(std::chrono::seconds(60), std::chrono::milliseconds(60001)));
  state.lastDeployed.reset();
  EXPECT_THAT(DescribePending("rel", state, at(2026, 12, 20, 17, 40, 0)), HasSubstr("last touched at an unknown time"));
  state.status = "pending-upgrade\x1b[2K\rrelease 'rel' is deployed\n";
  EXPECT_EQ(DescribePending("rel", state, at(2026, 12, 20, 17, 40, 0)),
            "release 'rel' is pending: revision 1 is pending-upgrade\\x1b[2K\\rrelease 'rel' is deployed\\n, last "
            "touched at an unknown time");
}

}  // namespace
}  // namespace verdaline::helmcli
