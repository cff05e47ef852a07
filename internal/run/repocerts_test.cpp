#include "internal/run/repocerts.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"

namespace verdaline::run {
namespace {

using base::EncodeBase64;
using testing::ElementsAre;
using testing::IsEmpty;

/// How many descriptors the process has open.
long openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

/// Whether `name` is "repo", seven "*", nine digits, then `suffix`.
bool isCertName(const std::string& name, const std::string& suffix) {
  const std::string head = "repo*******";
  if (name.size() != head.size() + 9 + suffix.size()) return false;
  if (name.compare(0, head.size(), head) != 0 || name.compare(head.size() + 9, suffix.size(), suffix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + head.size(), name.begin() + head.size() + 9, ::isdigit);
}

/// An error stream that notes, for each trace line naming a file, that
/// file's size at the moment of the trace.
class SizeProbe : public base::OutputStream {
 public:
  base::Status Write(std::string_view data) override {
    text += data;
    size_t to = data.rfind(" to ");
    std::string path(data.substr(to + 4, data.size() - to - 5));
    struct stat st;
    sizes.push_back(::stat(path.c_str(), &st) == 0 ? st.st_size : -1);
    return base::Status();
  }
  std::string text;
  std::vector<long> sizes;
};

/// TMPDIR set to a fresh empty directory for each test.
class RepoCertsTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_.Stdout = &out_;
    settings_.Stderr = &err_;
  }

  /// Runs write and checks that it left no descriptor open.
  base::Status write(repoCerts& certs) {
    long before = openDescriptors();
    base::Status s = certs.write();
    EXPECT_EQ(openDescriptors(), before) << "write left a file open";
    return s;
  }

  /// The names of the files in the directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Contents(const std::string& path) { return base::ReadFile(path).value(); }

  base::ScopedTempDir tmp_{"repocerts_test"};
  std::string dir_ = tmp_.Path().string();
  base::ScopedEnv env_{{"TMPDIR=" + dir_}};
  base::StringOutput out_, err_;
  env::Config settings_;
};

/// A client certificate's PEM text with its key in it.
const std::string kCertWithKey = "-----BEGIN CERTIFICATE-----\nY2VydA==\n-----END CERTIFICATE-----\n"
                                 "-----BEGIN PRIVATE KEY-----\na2V5\n-----END PRIVATE KEY-----\n";

TEST_F(RepoCertsTest, NoCertificatesMakeNoFilesAndNoFlags) {
  settings_.Debug = true;
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  EXPECT_THAT(Files(), IsEmpty());
  EXPECT_THAT(certs.flags(), IsEmpty());
  EXPECT_EQ(certs.certFilename, "");
  EXPECT_EQ(certs.keyFilename, "");
  EXPECT_EQ(certs.caCertFilename, "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(RepoCertsTest, CACertificateAloneMakesOneCAFile) {
  settings_.RepoCACertificate = EncodeBase64("ca bytes");
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_TRUE(isCertName(Files()[0], ".ca.cert")) << Files()[0];
  EXPECT_EQ(certs.caCertFilename, dir_ + "/" + Files()[0]);
  EXPECT_EQ(certs.certFilename, "");
  EXPECT_THAT(certs.flags(), ElementsAre("--ca-file", certs.caCertFilename));
  EXPECT_EQ(Contents(certs.caCertFilename), "ca bytes");
}

TEST_F(RepoCertsTest, EveryFileHoldsExactlyTheDecodedBytes) {
  const std::string certBytes("-----BEGIN\0\xff\n-----END", 22);
  const std::string keyBytes("key\0\n", 5);
  const std::string flat = EncodeBase64("the CA, no newline at the end");
  settings_.RepoCertificate = EncodeBase64(certBytes);
  settings_.RepoKey = EncodeBase64(keyBytes);
  settings_.RepoCACertificate = flat.substr(0, 10) + "\r\n" + flat.substr(10) + "\n";
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  ASSERT_EQ(Files().size(), 3u);
  EXPECT_TRUE(isCertName(std::filesystem::path(certs.certFilename).filename(), ".cert")) << certs.certFilename;
  EXPECT_TRUE(isCertName(std::filesystem::path(certs.keyFilename).filename(), ".key")) << certs.keyFilename;
  EXPECT_TRUE(isCertName(std::filesystem::path(certs.caCertFilename).filename(), ".ca.cert")) << certs.caCertFilename;
  EXPECT_EQ(std::filesystem::path(certs.certFilename).parent_path(), dir_);
  EXPECT_THAT(certs.flags(), ElementsAre("--cert-file", certs.certFilename, "--key-file", certs.keyFilename,
                                         "--ca-file", certs.caCertFilename));
  EXPECT_EQ(Contents(certs.certFilename), certBytes);
  EXPECT_EQ(Contents(certs.keyFilename), keyBytes);
  EXPECT_EQ(Contents(certs.caCertFilename), "the CA, no newline at the end");
}

TEST_F(RepoCertsTest, CertificateHoldingItsKeyIsBothFiles) {
  settings_.RepoCertificate = EncodeBase64(kCertWithKey);
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_THAT(certs.flags(), ElementsAre("--cert-file", certs.certFilename, "--key-file", certs.certFilename));
  EXPECT_EQ(Contents(certs.certFilename), kCertWithKey);
}

TEST_F(RepoCertsTest, CertificateWithNoKeyAnywhereIsLeftOut) {
  settings_.Debug = true;
  settings_.RepoCertificate = EncodeBase64("-----BEGIN CERTIFICATE-----\nY2VydA==\n-----END CERTIFICATE-----\n");
  settings_.RepoCACertificate = EncodeBase64("ca");
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_THAT(certs.flags(), ElementsAre("--ca-file", certs.caCertFilename));
  EXPECT_EQ(err_.str(), "writing repo ca certificate to " + certs.caCertFilename + "\n");
}

TEST_F(RepoCertsTest, UndecodableKeyLeavesItsEmptyFileAndStopsBeforeTheCA) {
  settings_.RepoCertificate = EncodeBase64("cert");
  settings_.RepoKey = "a2V5 ";
  settings_.RepoCACertificate = EncodeBase64("ca");
  repoCerts certs = newRepoCerts(settings_);
  EXPECT_EQ(write(certs).message(), "failed to base64-decode key string: illegal base64 data at input byte 4");
  ASSERT_EQ(Files().size(), 2u);
  EXPECT_EQ(Contents(certs.keyFilename), "");
  EXPECT_EQ(certs.caCertFilename, "");
}

TEST_F(RepoCertsTest, UndecodableCertificateLeavesItsEmptyFileAndStopsBeforeTheCA) {
  settings_.Debug = true;
  settings_.RepoCertificate = "not base64";
  settings_.RepoCACertificate = EncodeBase64("ca");
  repoCerts certs = newRepoCerts(settings_);
  base::Status s = write(certs);
  EXPECT_EQ(s.message(), "failed to base64-decode certificate string: illegal base64 data at input byte 3");
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(certs.certFilename, dir_ + "/" + Files()[0]);
  EXPECT_EQ(Contents(certs.certFilename), "");
  EXPECT_EQ(certs.caCertFilename, "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(RepoCertsTest, UndecodableCACertificateKeepsTheCertificateFiles) {
  settings_.RepoCertificate = EncodeBase64("cert");
  settings_.RepoKey = EncodeBase64("key");
  settings_.RepoCACertificate = "Zg=";
  repoCerts certs = newRepoCerts(settings_);
  base::Status s = write(certs);
  EXPECT_EQ(s.message(), "failed to base64-decode CA certificate string: illegal base64 data at input byte 3");
  ASSERT_EQ(Files().size(), 3u);
  EXPECT_EQ(Contents(certs.certFilename), "cert");
  EXPECT_EQ(Contents(certs.keyFilename), "key");
  EXPECT_EQ(Contents(certs.caCertFilename), "");
}

TEST_F(RepoCertsTest, MissingTemporaryDirectoryFailsCreation) {
  const std::string missing = dir_ + "/missing";
  const std::string tail = ": no such file or directory";
  base::ScopedEnv env({"TMPDIR=" + missing});
  struct Case {
    std::string cert, key, caCert, prefix, nameSuffix;
  } cases[] = {
      {"Zg==", "Zg==", "Zg==", "failed to create certificate file: open ", ".cert"},
      {"", "Zg==", "Zg==", "failed to create key file: open ", ".key"},
      {"", "", "Zg==", "failed to create CA certificate file: open ", ".ca.cert"},
  };
  for (const auto& c : cases) {
    settings_.RepoCertificate = c.cert;
    settings_.RepoKey = c.key;
    settings_.RepoCACertificate = c.caCert;
    repoCerts certs = newRepoCerts(settings_);
    std::string msg = write(certs).message();
    ASSERT_TRUE(msg.starts_with(c.prefix) && msg.ends_with(tail)) << msg;
    std::filesystem::path path = msg.substr(c.prefix.size(), msg.size() - c.prefix.size() - tail.size());
    EXPECT_EQ(path.parent_path(), missing) << msg;
    EXPECT_TRUE(isCertName(path.filename(), c.nameSuffix)) << msg;
    EXPECT_EQ(certs.certFilename, "");
    EXPECT_EQ(certs.keyFilename, "");
    EXPECT_EQ(certs.caCertFilename, "");
  }
}

TEST_F(RepoCertsTest, DebugTracesEachFileAfterDecodingAndBeforeWriting) {
  SizeProbe probe;
  settings_.Debug = true;
  settings_.Stderr = &probe;
  settings_.RepoCertificate = EncodeBase64("cert");
  settings_.RepoKey = EncodeBase64("key");
  settings_.RepoCACertificate = EncodeBase64("ca");
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  EXPECT_EQ(probe.text, "writing repo certificate to " + certs.certFilename + "\nwriting repo key to " +
                            certs.keyFilename + "\nwriting repo ca certificate to " + certs.caCertFilename + "\n");
  EXPECT_THAT(probe.sizes, ElementsAre(0, 0, 0));
  EXPECT_EQ(Contents(certs.certFilename), "cert");
}

TEST_F(RepoCertsTest, NoTraceWithoutDebug) {
  settings_.RepoCertificate = EncodeBase64("cert");
  settings_.RepoKey = EncodeBase64("key");
  settings_.RepoCACertificate = EncodeBase64("ca");
  repoCerts certs = newRepoCerts(settings_);
  ASSERT_TRUE(write(certs).ok());
  EXPECT_EQ(Files().size(), 3u);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(RepoCertsTest, TwoSetsFromTheSameSettingsWriteDifferentFiles) {
  settings_.RepoCertificate = EncodeBase64("cert");
  settings_.RepoKey = EncodeBase64("key");
  settings_.RepoCACertificate = EncodeBase64("ca");
  repoCerts first = newRepoCerts(settings_);
  repoCerts second = newRepoCerts(settings_);
  ASSERT_TRUE(write(first).ok());
  ASSERT_TRUE(write(second).ok());
  EXPECT_EQ(Files().size(), 6u);
  EXPECT_NE(first.certFilename, second.certFilename);
  EXPECT_NE(first.keyFilename, second.keyFilename);
  EXPECT_NE(first.caCertFilename, second.caCertFilename);
  EXPECT_EQ(Contents(first.certFilename), Contents(second.certFilename));
  EXPECT_EQ(Contents(first.keyFilename), Contents(second.keyFilename));
  EXPECT_EQ(Contents(first.caCertFilename), Contents(second.caCertFilename));
}

/// Limits the size of files the process may write, with SIGXFSZ ignored so
/// that a write past the limit fails with EFBIG instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_;
  sighandler_t oldHandler_;
};

TEST_F(RepoCertsTest, ShortWriteIsAWriteFailure) {
  struct Case {
    std::string cert, key, caCert, prefix;
    std::string repoCerts::*failing;  ///< the file name of the pass that fails
  } cases[] = {
      {EncodeBase64("cert bytes"), EncodeBase64("key"), EncodeBase64("ca"), "failed to write certificate file: write ",
       &repoCerts::certFilename},
      {EncodeBase64("cert"), EncodeBase64("key bytes"), EncodeBase64("ca"), "failed to write key file: write ",
       &repoCerts::keyFilename},
      {"", "", EncodeBase64("ca bytes"), "failed to write CA certificate file: write ", &repoCerts::caCertFilename},
  };
  for (const auto& c : cases) {
    settings_.RepoCertificate = c.cert;
    settings_.RepoKey = c.key;
    settings_.RepoCACertificate = c.caCert;
    repoCerts certs = newRepoCerts(settings_);
    base::Status s;
    {
      ScopedFileSizeLimit limit(4);
      s = write(certs);
    }
    const std::string& path = certs.*c.failing;
    EXPECT_EQ(s.message(), c.prefix + path + ": file too large");
    EXPECT_EQ(Contents(path).size(), 4u);
    if (!c.cert.empty()) {
      EXPECT_EQ(certs.caCertFilename, "") << "the CA pass ran after a failed certificate or key pass";
    }
  }
}

}  // namespace
}  // namespace verdaline::run
