#include "internal/helmcli/upgradeoptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::helmcli {
namespace {

TEST(CheckUpgradeOptionsTest, RefusesWhatHelmWouldRefuseOrIgnore) {
  struct Case {
    const char* what;
    void (*set)(env::Config&);
    std::string error;
  } cases[] = {
      {"nothing", [](env::Config&) {}, ""},
      {"labels", [](env::Config& c) { c.Labels = {"team=web", "tier=", "app.kubernetes.io/part-of=shop"}; }, ""},
      {"a label without =", [](env::Config& c) { c.Labels = {"team=web", "tier"}; },
       "labels: 'tier' is not KEY=VALUE with a KEY that starts with a letter or a digit"},
      {"a label without a key", [](env::Config& c) { c.Labels = {"=web"}; },
       "labels: '=web' is not KEY=VALUE with a KEY that starts with a letter or a digit"},
      {"a key helm would take for a flag", [](env::Config& c) { c.Labels = {"--debug=x"}; },
       "labels: '--debug=x' is not KEY=VALUE with a KEY that starts with a letter or a digit"},
      {"helm's own label", [](env::Config& c) { c.Labels = {"owner=me"}; },
       "labels: 'owner' is one of the labels helm keeps for itself (name, owner, status, version, createdAt, "
       "modifiedAt)"},
      {"helm's own label, another case", [](env::Config& c) { c.Labels = {"Owner=me"}; }, ""},
      {"reset_then_reuse_values alone", [](env::Config& c) { c.ResetThenReuseValues = true; }, ""},
      {"reset_then_reuse_values and reuse_values",
       [](env::Config& c) { c.ResetThenReuseValues = c.ReuseValues = true; },
       "reset_then_reuse_values and reuse_values cannot be given together: helm ignores --reset-then-reuse-values "
       "with --reuse-values"},
      {"keyring with verify", [](env::Config& c) { c.Keyring = "k.gpg"; c.Verify = true; }, ""},
      {"keyring without verify", [](env::Config& c) { c.Keyring = "k.gpg"; },
       "keyring is set but verify is off: the keyring is only read to verify the chart"},
      {"post_renderer_args alone", [](env::Config& c) { c.PostRendererArgs = {"a"}; },
       "post_renderer_args is set but post_renderer is empty"},
  };
  for (const Case& c : cases) {
    env::Config cfg;
    c.set(cfg);
    base::Status s = CheckUpgradeOptions(cfg);
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace verdaline::helmcli
