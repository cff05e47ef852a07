// The add-repository step: its command line, its credentials and certificate files.
#include "internal/run/addrepo.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"
#include "internal/run/registrylogin.h"
#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using AddRepoStepTest = HelmStepTest;

/// The entry `spec` as the settings parse it, with the given credentials.
env::Repository repo(std::string spec, std::string username = "", std::string password = "") {
  // Parsing leaves the name and URL to the real parser; the credentials are then set directly,
  // without going through environment variables.
  env::Repository r = env::ParseRepository(std::move(spec));
  r.Username = std::move(username);
  r.Password = std::move(password);
  return r;
}

TEST_F(AddRepoStepTest, SplitsAtTheFirstEquals) {
  // With a temporary directory that does not exist, a step that tried to create a file there would
  // fail; without certificate settings none may try.
  base::ScopedEnv env({"TMPDIR=/nonexistent-dir"});
  struct Case {
    std::string spec;
    Args want;
  } cases[] = {
      {"stable=https://charts.example.com", {"repo", "add", "stable", "https://charts.example.com"}},
      {"q=https://x/?a=1&b=2", {"repo", "add", "q", "https://x/?a=1&b=2"}},
      {"=https://x", {"repo", "add", "", "https://x"}},
      {"name=", {"repo", "add", "name", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Prepared(*NewAddRepo(cfg_, repo(c.spec))), c.want) << c.spec;
  // Drops the commands recorded for the good entries before the failures are checked.
  calls_.clear();
  EXPECT_EQ(Failure(*NewAddRepo(cfg_, repo(""))), "repo is required");
  EXPECT_EQ(Failure(*NewAddRepo(cfg_, repo("no-equals"))), "bad repo spec 'no-equals'");
}

// Each step must get its own password on standard input and its user name on the command line. The
// entry without credentials gets neither, even when it follows one that has them.
TEST_F(StdinTest, RepositoryCredentialsGoToTheirRepositoryOnlyWithThePasswordOnStdin) {
  EXPECT_EQ(Input(*NewAddRepo(cfg_, repo("priv=https://p", "alice", "pw-1"))), "pw-1");
  EXPECT_THAT(calls_.back(), ElementsAre("repo", "add", "--username", "alice", "--password-stdin", "priv", "https://p"));
  EXPECT_EQ(Input(*NewAddRepo(cfg_, repo("pub=https://q"))), "");
  EXPECT_THAT(calls_.back(), ElementsAre("repo", "add", "pub", "https://q"));
  // Stays on for both steps below, so the pair shows that the setting alone does not add
  // `--pass-credentials`; the entry needs a login too.
  cfg_.RepoPassCredentials = true;
  cfg_.Debug = true;
  EXPECT_EQ(Input(*NewAddRepo(cfg_, repo("other=https://o=1", "bob", "pw-2"))), "pw-2");
  EXPECT_THAT(calls_.back(), ElementsAre("--debug", "repo", "add", "--username", "bob", "--password-stdin",
                                         "--pass-credentials", "other", "https://o=1"));
  EXPECT_EQ(Input(*NewAddRepo(cfg_, repo("pub=https://q"))), "");
  EXPECT_THAT(calls_.back(), ElementsAre("--debug", "repo", "add", "pub", "https://q"))
      << "--pass-credentials only where there are credentials";
}

// Each step writes certificate files of its own and names them ahead of the
// repository name or registry host.
TEST_F(AddRepoStepTest, CertificateOptionsComeBeforeTheNameAndHost) {
  base::ScopedTempDir tmp("addrepo_test");
  const std::string dir = tmp.Path().string();
  std::vector<Args> withoutFiles;
  std::vector<std::string> files;
  {
    // Directs the certificate files into the test's own directory, and only within this block.
    base::ScopedEnv env({"TMPDIR=" + dir});
    cfg_.RepoCertificate = "Y2VydA==";
    cfg_.RepoKey = "a2V5";
    cfg_.RepoCACertificate = "Y2E=";
    cfg_.OCIRegistry = "ghcr.io";
    cfg_.OCIUsername = "bot";
    cfg_.OCIPassword = "oci-pw";
    // Covers both steps that take repository certificates, with the same settings, so the two sets
    // of files can be compared for clashes.
    for (Args args : {Prepared(*NewAddRepo(cfg_, repo("priv=https://p", "alice", "pw"))), Prepared(*NewRegistryLogin(cfg_))}) {
      auto cert = std::find(args.begin(), args.end(), "--cert-file");
      // Three options with one value each make six arguments. If `--cert-file` is missing, the
      // distance is 0 and the test stops before it indexes past the end.
      ASSERT_GE(args.end() - cert, 6);
      ASSERT_EQ(cert[2], "--key-file");
      ASSERT_EQ(cert[4], "--ca-file");
      // The files must hold the decoded text, not the encoded strings from the settings.
      EXPECT_EQ(base::ReadFile(cert[1]).value(), "cert");
      EXPECT_EQ(base::ReadFile(cert[3]).value(), "key");
      EXPECT_EQ(base::ReadFile(cert[5]).value(), "ca");
      files.insert(files.end(), {cert[1], cert[3], cert[5]});
      // Cuts out the six arguments whose paths vary, so the rest can be compared exactly. It comes
      // after the last use of `cert`, which the erase invalidates.
      args.erase(cert, cert + 6);
      withoutFiles.push_back(args);
    }
  }
  EXPECT_THAT(withoutFiles, ElementsAre(ElementsAre("repo", "add", "--username", "alice", "--password-stdin",
                                                    "priv", "https://p"),
                                        ElementsAre("registry", "login", "ghcr.io", "--username", "bot",
                                                    "--password-stdin")));
  // `std::unique` only finds neighbouring duplicates, so the six paths are sorted first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(std::unique(files.begin(), files.end()), files.end()) << "every step writes files of its own";
}

TEST_F(AddRepoStepTest, CredentialsWithoutTheirOtherHalfFailBeforeAnyFile) {
  // Together with the certificate set below, this catches a wrong order: a step that wrote files
  // before checking credentials would fail on the directory and not with the expected message.
  base::ScopedEnv env({"TMPDIR=/nonexistent-dir"});
  cfg_.RepoCACertificate = "Y2E=";
  // The message names the variable to set: "my-repo" becomes `MY_REPO` in it, in upper case and
  // with the hyphen as an underscore.
  EXPECT_EQ(Failure(*NewAddRepo(cfg_, repo("my-repo=https://m", "alice", ""))),
            "repository 'my-repo' has a username but no password (REPO_MY_REPO_PASSWORD)");
  EXPECT_EQ(Failure(*NewAddRepo(cfg_, repo("p=https://p", "", "pw"))), "repository 'p' has a password but no username (REPO_P_USERNAME)");
  // No registry is set yet, so that is what the login reports.
  EXPECT_EQ(Failure(*NewRegistryLogin(cfg_)), "oci_registry is required");
  struct Case {
    std::string username, password;
  } cases[] = {{"bot", ""}, {"", "pw"}, {"", ""}};
  cfg_.OCIRegistry = "ghcr.io";
  // The registry login gives one message whichever half is missing, or both, unlike the repository
  // step, which names the missing half.
  for (const auto& c : cases) {
    cfg_.OCIUsername = c.username;
    cfg_.OCIPassword = c.password;
    EXPECT_EQ(Failure(*NewRegistryLogin(cfg_)), "oci_registry needs oci_username and oci_password");
  }
}

}  // namespace
}  // namespace verdaline::run
