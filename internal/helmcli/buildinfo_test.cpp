#include "internal/helmcli/buildinfo.h"

#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/base/scoped_temp_dir.h"
#include "internal/base/file.h"

namespace verdaline::helmcli {
namespace {

// The section as Go 1.18 and later write it: the header, the Go version and
// the module information inline.
std::string section(std::string_view modules) {
  std::string s = "\xff Go buildinf:\x08\x02";
  s.resize(32, '\0');
  s += "\x08go1.25.9";
  s += "0w\xaf\x0c\x92t\x08\x02A\xe1\xc1\x07\xe6\xd6\x18\xe6";
  s += modules;
  return s;
}

TEST(BuildInfoTest, TheMainModuleOfHelmNamesItsMajorVersion) {
  struct Case {
    std::string bytes;
    int major;
  } cases[] = {
      {section("path\thelm.sh/helm/v4/cmd/helm\nmod\thelm.sh/helm/v4\tv4.1.4\t\ndep\tdario.cat/mergo\tv1.0.1\n"), 4},
      {section("path\thelm.sh/helm/v3/cmd/helm\nmod\thelm.sh/helm/v3\t(devel)\t\n"), 3},
      {section("path\thelm.sh/helm/v12/cmd/helm\nmod\thelm.sh/helm/v12\tv12.0.0\t\n"), 12},
      // another program, another module of helm's name, no module line
      {section("path\texample.com/tool\nmod\texample.com/tool\tv1.0.0\t\ndep\thelm.sh/helm/v3\tv3.17.3\n"), 0},
      {section("path\thelm.sh/helm/v4x/cmd/helm\nmod\thelm.sh/helm/v4x\tv4.1.4\t\n"), 0},
      {section("path\thelm.sh/helm/v1/cmd/helm\nmod\thelm.sh/helm/v1\tv1.0.0\t\n"), 0},
      {section("path\thelm.sh/helm/v4/cmd/helm\nmod\thelm.sh/helm/v4"), 0},
      {section(""), 0},
      // no build information header
      {"mod\thelm.sh/helm/v4\tv4.1.4\t\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildInfoSectionMajor(c.bytes), c.major) << c.bytes;
}

TEST(BuildInfoTest, AFileThatIsNoGoBinaryNamesNone) {
  base::ScopedTempDir dir;
  const std::string script = dir.Path().string() + "/helm";
  base::File f = base::File::Open(script, O_WRONLY | O_CREAT, 0755).value();
  ASSERT_TRUE(f.Write("#!/bin/sh\nexec /opt/helm \"$@\"\n\xff Go buildinf:\nmod\thelm.sh/helm/v4\tv4.1.4\t\n").ok());
  ASSERT_TRUE(f.Close().ok());
  for (const std::string& path : {script, dir.Path().string(), dir.Path().string() + "/missing",
                                  std::string("/proc/self/exe"), std::string("/dev/null")}) {
    EXPECT_EQ(BuildInfoMajor(path), 0) << path;
  }
}

}  // namespace
}  // namespace verdaline::helmcli
