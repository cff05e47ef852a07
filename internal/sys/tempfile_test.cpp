#include "internal/sys/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"

namespace verdaline::sys {
namespace {

/// Sets the umask for the lifetime of the guard.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

/// A fresh empty directory, removed with everything in it afterwards.
class TempFileTest : public testing::Test {
 protected:
  /// A digit source that returns `numbers` in turn, the last one forever, counting calls.
  std::function<uint32_t()> Source(std::vector<uint32_t> numbers) {
    return [this, numbers] { return numbers[std::min(calls_++, numbers.size() - 1)]; };
  }

  base::ScopedTempDir tmp_{"tempfile_test"};
  std::string dir_ = tmp_.Path().string();
  size_t calls_ = 0;
};

TEST_F(TempFileTest, ReplacesTheLastStarByNineDigits) {
  struct Case {
    std::string pattern;
    uint32_t number;
    std::string want;
  } cases[] = {
      {"repo********.cert", 42, "repo*******000000042.cert"},
      {"a*b*c", 42, "a*b000000042c"},
      {"plain", 7, "plain000000007"},
      {"x*", 999999999, "x999999999"},
      {"*.ca.cert", 0, "000000000.ca.cert"},
      {"", 123456789, "123456789"},
      {"big*", 1234567890, "big234567890"},
  };
  for (const auto& c : cases) {
    base::Result<base::File> f = CreateTemp(dir_, c.pattern, Source({c.number}));
    ASSERT_TRUE(f.ok()) << c.pattern << ": " << f.status().message();
    EXPECT_EQ(f->path(), dir_ + "/" + c.want);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + c.want)) << c.want;
  }
}

TEST_F(TempFileTest, JoinsADirectoryEndingInSlashWithoutDoubling) {
  base::Result<base::File> f = CreateTemp(dir_ + "/", "t*", Source({5}));
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(f->path(), dir_ + "/t000000005");
}

TEST_F(TempFileTest, RandomNamesHaveNineDigitsInPlaceOfTheStar) {
  for (int i = 0; i < 20; ++i) {
    base::Result<base::File> f = CreateTemp(dir_, "pre*suf");
    ASSERT_TRUE(f.ok()) << f.status().message();
    std::string name = std::filesystem::path(f->path()).filename().string();
    ASSERT_EQ(name.size(), 3 + 9 + 3) << name;
    EXPECT_EQ(name.substr(0, 3), "pre");
    EXPECT_EQ(name.substr(12), "suf");
    EXPECT_EQ(name.substr(3, 9).find_first_not_of("0123456789"), std::string::npos) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 20);
}

TEST_F(TempFileTest, CreatesAnEmptyOwnerOnlyFileOpenForReadingAndWriting) {
  ScopedUmask mask(022);
  base::Result<base::File> f = CreateTemp(dir_, "t*");
  ASSERT_TRUE(f.ok()) << f.status().message();
  struct stat st;
  ASSERT_EQ(::fstat(f->Fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(::fcntl(f->Fd(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(f->Write("abc").ok());
  char buf[4] = {};
  EXPECT_EQ(::pread(f->Fd(), buf, 3, 0), 3);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(TempFileTest, ModeIsLessTheUmask) {
  ScopedUmask mask(0277);
  base::Result<base::File> f = CreateTemp(dir_, "t*");
  ASSERT_TRUE(f.ok()) << f.status().message();
  struct stat st;
  ASSERT_EQ(::stat(f->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(TempFileTest, DrawsNewDigitsWhenTheNameExists) {
  std::ofstream(dir_ + "/t000000001") << "first";
  std::ofstream(dir_ + "/t000000002") << "second";
  base::Result<base::File> f = CreateTemp(dir_, "t*", Source({1, 2, 3}));
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(f->path(), dir_ + "/t000000003");
  EXPECT_EQ(calls_, 3u);
  EXPECT_EQ(base::ReadFile(dir_ + "/t000000001").value(), "first");
  EXPECT_EQ(base::ReadFile(dir_ + "/t000000002").value(), "second");
}

TEST_F(TempFileTest, GivesUpAfterABoundedNumberOfCollisions) {
  std::ofstream(dir_ + "/t000000007") << "taken";
  base::Result<base::File> f = CreateTemp(dir_, "t*", Source({7}));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.status().message(), "open " + dir_ + "/t000000007: file exists");
  EXPECT_EQ(calls_, static_cast<size_t>(kCreateTempTries));
}

TEST_F(TempFileTest, OtherFailuresReturnAtOnceNamingThePath) {
  base::Result<base::File> f = CreateTemp(dir_ + "/missing", "t*.cert", Source({42}));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.status().message(), "open " + dir_ + "/missing/t000000042.cert: no such file or directory");
  EXPECT_EQ(calls_, 1u);
}

TEST(TempDirTest, IsTMPDIROrTmp) {
  {
    base::ScopedEnv env;
    EXPECT_EQ(TempDir(), "/tmp");
  }
  {
    base::ScopedEnv env({"TMPDIR="});
    EXPECT_EQ(TempDir(), "/tmp");
  }
  {
    base::ScopedEnv env({"TMPDIR=/var/scratch"});
    EXPECT_EQ(TempDir(), "/var/scratch");
  }
}

}  // namespace
}  // namespace verdaline::sys
