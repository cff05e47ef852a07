#include "internal/sys/privatedir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"

namespace verdaline::sys {
namespace {

namespace fs = std::filesystem;

/// A private folder under a scratch TMPDIR, removed by the test.
class PrivateDirTest : public ::testing::Test {
 protected:
  void TearDown() override { RemovePrivateDir(); }
  std::string tmp() const { return tmp_.Path().string(); }
  base::ScopedTempDir tmp_;
  base::ScopedEnv env_{{"TMPDIR=" + tmp()}};
};

TEST_F(PrivateDirTest, MadeOnceOwnerOnly) {
  base::Result<std::string> dir = PrivateDir();
  ASSERT_TRUE(dir.ok()) << dir.status().message();
  EXPECT_THAT(*dir, ::testing::StartsWith(tmp() + "/verdaline-"));
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(PrivateDir().value(), *dir);
}

// Helm fills its cache with folders of many entries; a symlink in it is
// removed, never followed.
TEST_F(PrivateDirTest, RemovedWithEverythingInItButNothingOutside) {
  std::string dir = PrivateDir().value();
  fs::create_directories(dir + "/helm/cache/repository/deep/er");
  for (int i = 0; i < 300; ++i) {
    std::ofstream(dir + "/helm/cache/repository/index-with-a-long-name-" + std::to_string(i) + ".yaml") << i;
  }
  std::ofstream(dir + "/kubeconfig") << "token";
  std::ofstream(tmp() + "/outside") << "kept";
  fs::create_directory(tmp() + "/outside-dir");
  std::ofstream(tmp() + "/outside-dir/file") << "kept";
  fs::create_symlink(tmp() + "/outside", dir + "/helm/link");
  fs::create_directory_symlink(tmp() + "/outside-dir", dir + "/helm/dirlink");

  RemovePrivateDir();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(tmp() + "/outside"));
  EXPECT_TRUE(fs::exists(tmp() + "/outside-dir/file"));
  RemovePrivateDir();  // nothing left to remove
  base::Result<std::string> again = PrivateDir();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, dir);
  EXPECT_TRUE(fs::is_directory(*again));
}

TEST_F(PrivateDirTest, UnmakeableFolderIsReported) {
  base::ScopedEnv noTmp({"TMPDIR=" + tmp() + "/missing"});
  base::Result<std::string> dir = PrivateDir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.status().message(),
            "mkdtemp " + tmp() + "/missing/verdaline-XXXXXX: no such file or directory");
}

}  // namespace
}  // namespace verdaline::sys
