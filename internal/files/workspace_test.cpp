#include "internal/files/workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_temp_dir.h"

namespace verdaline::files {
namespace {

namespace fs = std::filesystem;

/// A working directory "work" with an executable, a plain file, a folder and
/// links, beside a folder "outside" with an executable of its own.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.Path()).string();
    work_ = root_ + "/work";
    fs::create_directories(work_ + "/bin");
    fs::create_directories(work_ + "/sub");
    fs::create_directories(root_ + "/outside");
    writeFile(work_ + "/bin/pr.sh", 0755);
    writeFile(work_ + "/plain.txt", 0644);
    writeFile(root_ + "/outside/evil.sh", 0755);
    fs::create_symlink(work_ + "/bin/pr.sh", work_ + "/inner-link");
    fs::create_symlink(root_ + "/outside/evil.sh", work_ + "/outer-link");
    fs::create_symlink(root_ + "/outside", work_ + "/outer-dir");
    saved_ = fs::current_path();
    fs::current_path(work_);
  }
  void TearDown() override { fs::current_path(saved_); }

  static void writeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\ncat\n";
    ::chmod(path.c_str(), mode);
  }
  static std::string failure(const base::Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.status().message(); }

  base::ScopedTempDir tmp_;
  std::string root_, work_;
  fs::path saved_;
};

TEST_F(WorkspaceTest, AnExecutableMustBeARegularFileInsideTheWorkingDirectory) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"bin/pr.sh", "ok: WORK/bin/pr.sh"},
      {"./bin/../bin/pr.sh", "ok: WORK/bin/pr.sh"},
      {"WORK/bin/pr.sh", "ok: WORK/bin/pr.sh"},
      {"inner-link", "ok: WORK/bin/pr.sh"},
      {"outer-link", "post_renderer 'outer-link' is outside the working directory WORK"},
      {"outer-dir/evil.sh", "post_renderer 'outer-dir/evil.sh' is outside the working directory WORK"},
      {"../outside/evil.sh", "post_renderer '../outside/evil.sh' is outside the working directory WORK"},
      {"/bin/sh", "post_renderer '/bin/sh' is outside the working directory WORK"},
      {"missing.sh", "post_renderer 'missing.sh': no such file or directory"},
      {"sub", "post_renderer 'sub' is not a regular file"},
      {".", "post_renderer '.' is not a regular file"},
      {"plain.txt", "post_renderer 'plain.txt' is not executable"},
  };
  for (Case c : cases) {
    for (std::string* s : {&c.path, &c.want}) {
      if (size_t at = s->find("WORK"); at != std::string::npos) s->replace(at, 4, work_);
    }
    EXPECT_EQ(failure(WorkspaceExecutable("post_renderer", c.path)), c.want) << c.path;
  }
}

TEST_F(WorkspaceTest, AFileToWriteGoesIntoAFolderOfTheWorkingDirectory) {
  fs::create_symlink(work_ + "/plain.txt", work_ + "/summary-link.md");
  struct Case {
    std::string path, want;
  } cases[] = {
      {"summary.md", "ok: WORK/summary.md"},
      {"sub/summary.md", "ok: WORK/sub/summary.md"},
      {"plain.txt", "ok: WORK/plain.txt"},
      {"WORK/x.md", "ok: WORK/x.md"},
      {"outer-dir/summary.md", "summary_file 'outer-dir/summary.md' is outside the working directory WORK"},
      {"../summary.md", "summary_file '../summary.md' is outside the working directory WORK"},
      {"/tmp/summary.md", "summary_file '/tmp/summary.md' is outside the working directory WORK"},
      {"summary-link.md", "summary_file 'summary-link.md' is there already and is not a regular file"},
      {"sub", "summary_file 'sub' is there already and is not a regular file"},
      {"missing/summary.md", "summary_file 'missing/summary.md': its folder: no such file or directory"},
      {"sub/", "summary_file 'sub/' names no file"},
      {"..", "summary_file '..' names no file"},
      {"", "summary_file '' names no file"},
  };
  for (Case c : cases) {
    for (std::string* s : {&c.path, &c.want}) {
      if (size_t at = s->find("WORK"); at != std::string::npos) s->replace(at, 4, work_);
    }
    EXPECT_EQ(failure(WorkspaceOutput("summary_file", c.path)), c.want) << c.path;
  }
}

}  // namespace
}  // namespace verdaline::files
