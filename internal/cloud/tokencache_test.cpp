#include "internal/cloud/tokencache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/scoped_temp_dir.h"

namespace verdaline::cloud {
namespace {

TEST(TokenCacheTest, ATokenWrittenIsReadUntilCloseToItsExpiry) {
  base::ScopedTempDir dir("cache");
  std::string file = CacheFile(dir.Path().string(), "aks\nt\nc\ns");
  ASSERT_TRUE(WriteCached(file, {"tok", 5000}).ok());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct Case {
    std::time_t now;
    bool found;
  } cases[] = {{1000, true}, {5000 - kRefreshMargin - 1, true}, {5000 - kRefreshMargin, false}, {6000, false}};
  for (const Case& c : cases) {
    std::optional<AccessToken> t = ReadCached(file, c.now);
    EXPECT_EQ(t.has_value(), c.found) << c.now;
    if (t) {
      EXPECT_EQ(t->token, "tok");
    }
  }
}

TEST(TokenCacheTest, EachIdentityHasAFileOfItsOwn) {
  base::ScopedTempDir dir("cache");
  std::string d = dir.Path().string();
  EXPECT_EQ(CacheFile(d, "aks\nt\nc\ns"), CacheFile(d, "aks\nt\nc\ns"));
  EXPECT_NE(CacheFile(d, "aks\nt\nc\ns"), CacheFile(d, "aks\nt\nc\nS"));
  EXPECT_EQ(CacheFile(d, "x").find("aks"), std::string::npos);
}

TEST(TokenCacheTest, IgnoresAFileItCannotTrust) {
  base::ScopedTempDir dir("cache");
  std::string d = dir.Path().string();
  struct Case {
    std::string text;
    mode_t mode;
  } cases[] = {
      {R"({"token":"tok","expiry":5000})", 0644},
      {"not json", 0600},
      {R"({"token":"","expiry":5000})", 0600},
      {R"({"token":"tok"})", 0600},
  };
  for (const Case& c : cases) {
    std::string file = d + "/f";
    std::ofstream(file) << c.text;
    ::chmod(file.c_str(), c.mode);
    EXPECT_FALSE(ReadCached(file, 1000).has_value()) << c.text;
  }
  ASSERT_TRUE(WriteCached(d + "/good", {"tok", 5000}).ok());
  ASSERT_TRUE(ReadCached(d + "/good", 1000).has_value());
  ASSERT_EQ(::symlink((d + "/good").c_str(), (d + "/link").c_str()), 0);
  EXPECT_FALSE(ReadCached(d + "/link", 1000).has_value());
}

}  // namespace
}  // namespace verdaline::cloud
