#include "internal/sys/lookpath.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/scoped_temp_dir.h"

namespace verdaline::sys {
namespace {

TEST(LookPathTest, FindsTheFirstExecutableOfThePath) {
  base::ScopedTempDir dir("lookpath");
  const std::string a = dir.Path().string() + "/a", b = dir.Path().string() + "/b";
  ::mkdir(a.c_str(), 0755);
  ::mkdir(b.c_str(), 0755);
  std::ofstream(a + "/plain") << "not executable";
  ::mkdir((a + "/folder").c_str(), 0755);
  for (const std::string& f : {b + "/plain", b + "/folder", b + "/tool"}) {
    std::ofstream(f) << "#!/bin/sh\n";
    ::chmod(f.c_str(), 0755);
  }
  const std::string path = a + "::" + b;
  EXPECT_EQ(LookPath("plain", path), b + "/plain");    // a's is not executable
  EXPECT_EQ(LookPath("folder", path), b + "/folder");  // a's is a folder
  EXPECT_EQ(LookPath("tool", path), b + "/tool");
  EXPECT_EQ(LookPath("missing", path), "");
  EXPECT_EQ(LookPath("./bin/helper", path), "./bin/helper");
  EXPECT_EQ(LookPath("", path), "");
}

}  // namespace
}  // namespace verdaline::sys
