#include "internal/files/postrendererplugin.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"
#include "internal/sys/privatedir.h"

namespace verdaline::files {
namespace {

TEST(PostRendererManifestTest, RunsTheExecutableAsASubprocessWithItsPathQuoted) {
  struct Case {
    std::string path, command;
  } cases[] = {
      {"/drone/src/pr.sh", R"("/drone/src/pr.sh")"},
      {"/w/a \"b\"\\c", R"("/w/a \"b\"\\c")"},
      {"/w/tab\there", R"("/w/tab\there")"},
      {"/w/<&>", R"("/w/<&>")"},
      {"/w/ü", "\"/w/\xc3\xbc\""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = PostRendererManifest(c.path);
    ASSERT_TRUE(got.ok()) << c.path;
    EXPECT_EQ(*got,
              "{\"apiVersion\": \"v1\", \"type\": \"postrenderer/v1\", \"name\": \"verdaline-post-renderer\", "
              "\"version\": \"1.0.0\",\n \"runtime\": \"subprocess\",\n"
              " \"runtimeConfig\": {\"platformCommand\": [{\"command\": " + c.command + "}]}}\n");
  }
}

TEST(PostRendererManifestTest, APathWithADollarIsRefusedSinceHelm4ExpandsIt) {
  base::Result<std::string> got = PostRendererManifest("/w/$HOME/pr.sh");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(),
            "post_renderer '/w/$HOME/pr.sh' holds a '$', which Helm 4 would take for a variable in the plugin that "
            "runs it");
}

TEST(PostRendererManifestTest, APathThatIsNoUTF8IsRefused) {
  base::Result<std::string> got = PostRendererManifest("/w/\xff.sh");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "post_renderer '/w/\\xff.sh' is no UTF-8 text, which the plugin's YAML must be");
}

TEST(WritePostRendererPluginTest, WritesThePluginIntoThePrivateFolder) {
  base::ScopedTempDir tmp;
  base::ScopedEnv env({"TMPDIR=" + tmp.Path().string()});
  base::Result<std::string> dir = WritePostRendererPlugin("/w/pr.sh");
  ASSERT_TRUE(dir.ok()) << dir.status().message();
  EXPECT_EQ(*dir, *sys::PrivateDir() + "/plugins");
  const std::string manifest = *dir + "/verdaline-post-renderer/plugin.yaml";
  EXPECT_EQ(*base::ReadFile(manifest), *PostRendererManifest("/w/pr.sh"));
  struct stat st {};
  ASSERT_EQ(::stat(manifest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second upgrade of the run writes it again.
  ASSERT_TRUE(WritePostRendererPlugin("/w/other.sh").ok());
  EXPECT_EQ(*base::ReadFile(manifest), *PostRendererManifest("/w/other.sh"));
  sys::RemovePrivateDir();
}

}  // namespace
}  // namespace verdaline::files
