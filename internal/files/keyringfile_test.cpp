#include "internal/files/keyringfile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"
#include "internal/sys/privatedir.h"

namespace verdaline::files {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// A binary public keyring starts with a public key packet, tag 6.
const std::string kKeyring = std::string("\x99\x01\x0d\x04", 4) + "key material";

/// A working directory with a keyring file, and a TMPDIR for the private folder.
class KeyringFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::canonical(tmp_.Path()).string();
    std::ofstream(work_ + "/pubring.gpg") << kKeyring;
    saved_ = fs::current_path();
    fs::current_path(work_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    sys::RemovePrivateDir();
  }

  base::ScopedTempDir tmp_, private_;
  base::ScopedEnv env_{{"TMPDIR=" + private_.Path().string()}};
  std::string work_;
  fs::path saved_;
};

TEST_F(KeyringFileTest, AFileOfTheWorkspaceIsPassedAsItIs) {
  base::Result<std::string> got = KeyringFile("pubring.gpg", nullptr);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(*got, work_ + "/pubring.gpg");
  EXPECT_EQ(*KeyringFile("", nullptr), "") << "no keyring, no file";
}

TEST_F(KeyringFileTest, Base64IsWrittenToAPrivateFileOnlyTheUserCanRead) {
  std::string traced;
  base::Result<std::string> got = KeyringFile(base::EncodeBase64(kKeyring), [&](std::string_view t) { traced += t; });
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_THAT(*got, StartsWith(*sys::PrivateDir() + "/keyring-"));
  EXPECT_EQ(*base::ReadFile(*got), kKeyring);
  struct stat st {};
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(traced, "writing the keyring to " + *got + "\n");
}

TEST_F(KeyringFileTest, WhatIsNeitherAFileNorAKeyringFailsWithoutQuotingIt) {
  struct Case {
    std::string keyring, error;
  } cases[] = {
      {"missing.gpg", "keyring is neither a file of the working directory nor the Base64 of a keyring"},
      // A valid Base64 text that a short typo of a file name can be.
      {"keys", "keyring decodes to something that is no OpenPGP keyring (gpg --export)"},
      {base::EncodeBase64("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQEN\n"),
       "keyring holds an ASCII-armoured key: helm reads a binary keyring, as gpg --export writes it without --armor"},
      {base::EncodeBase64("hello"), "keyring decodes to something that is no OpenPGP keyring (gpg --export)"},
      {"/etc/passwd", "keyring '/etc/passwd' is outside the working directory " + work_},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = KeyringFile(c.keyring, nullptr);
    EXPECT_EQ(got.ok() ? "ok" : got.status().message(), c.error) << c.keyring;
  }
}

TEST(StartsLikeKeyringTest, OnlyAPublicKeyPacketStartsAKeyring) {
  for (unsigned c = 0; c < 256; ++c) {
    bool want = (c >= 0x98 && c <= 0x9B) || c == 0xC6;
    EXPECT_EQ(StartsLikeKeyring(std::string(1, static_cast<char>(c)) + "x"), want) << c;
  }
  EXPECT_FALSE(StartsLikeKeyring(""));
}

}  // namespace
}  // namespace verdaline::files
