// Where the secret values go: a private file that the upgrade and the lint
// name after the values files, never the values themselves.
#include "internal/files/secretvaluesfile.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/run/lint.h"
#include "internal/run/step_test_fixture.h"
#include "internal/run/upgrade.h"
#include "internal/sys/privatedir.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class SecretValuesFileTest : public HelmStepTest {
 protected:
  void TearDown() override {
    HelmStepTest::TearDown();
    sys::RemovePrivateDir();
  }
};

TEST_F(SecretValuesFileTest, UpgradeAndLintReadThemFromAPrivateFileAfterTheValuesFiles) {
  const std::string values = "db:\n  password: pw-77\n";
  cfg_.Chart = "c";
  cfg_.Release = "r";
  cfg_.ValuesFiles = {"one.yaml"};
  cfg_.SecretValues = values;
  cfg_.Debug = true;
  struct Case {
    const char* step;
    std::unique_ptr<Step> (*make)(const env::Config&);
    Args head;  ///< the arguments up to the file's path
    Args tail;  ///< the arguments after it
  } cases[] = {
      {"upgrade", [](const env::Config& c) -> std::unique_ptr<Step> { return NewUpgrade(c); },
       {"--debug", "upgrade", "--install", "--values", "one.yaml", "--values"}, {"r", "c"}},
      {"lint", [](const env::Config& c) -> std::unique_ptr<Step> { return NewLint(c); },
       {"--debug", "lint", "--values", "one.yaml", "--values"}, {"c"}},
  };
  const std::string dir = sys::PrivateDir().value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    calls_.clear();
    err_ = base::StringOutput();
    Args got = Prepared(*c.make(cfg_));
    ASSERT_EQ(got.size(), c.head.size() + 1 + c.tail.size());
    EXPECT_EQ(Args(got.begin(), got.begin() + c.head.size()), c.head);
    EXPECT_EQ(Args(got.end() - c.tail.size(), got.end()), c.tail);
    const std::string path = got[c.head.size()];
    EXPECT_THAT(path, StartsWith(dir + "/secret-values-"));
    EXPECT_EQ(base::ReadFile(path).value(), values);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const Args& call : calls_)
      for (const std::string& arg : call) EXPECT_THAT(arg, Not(HasSubstr("pw-77")));
    EXPECT_THAT(err_.str(), HasSubstr("writing secret values to " + path + "\n"));
    EXPECT_THAT(err_.str(), Not(HasSubstr("pw-77")));
  }
}

TEST_F(SecretValuesFileTest, WithoutThemNoFileIsMade) {
  cfg_.Chart = "c";
  EXPECT_THAT(Prepared(*NewLint(cfg_)), ElementsAre("lint", "c"));
  EXPECT_EQ(files::WriteSecretValues(cfg_.SecretValues, nullptr).value(), "");
}

}  // namespace
}  // namespace verdaline::run
