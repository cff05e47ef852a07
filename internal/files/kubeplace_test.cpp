#include "internal/files/kubeplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"
#include "internal/sys/privatedir.h"

namespace verdaline::files {
namespace {

namespace fs = std::filesystem;

/// A scratch TMPDIR for the private folder, removed by the test.
class KubePlaceTest : public ::testing::Test {
 protected:
  void TearDown() override { sys::RemovePrivateDir(); }
  std::string tmp() const { return tmp_.Path().string(); }
  base::ScopedTempDir tmp_;
  base::ScopedEnv env_{{"TMPDIR=" + tmp()}};
};

TEST_F(KubePlaceTest, KubeconfigGoesWhereItsFolderCanBeWritten) {
  std::ofstream(tmp() + "/file") << "";
  struct Case {
    std::string preferred;
    bool kept;
  } cases[] = {
      {tmp() + "/kube/config", true},             // the folder is made
      {tmp() + "/kube/config", true},             // and then exists
      {tmp() + "/file/kube/config", false},       // cannot be made
      {tmp() + "/file/config", false},            // is not a folder
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = KubeconfigFile(c.preferred);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(*got, c.kept ? c.preferred : sys::PrivateDir().value() + "/kubeconfig") << c.preferred;
  }
  struct stat st {};
  ASSERT_EQ(::stat((tmp() + "/kube").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace verdaline::files
