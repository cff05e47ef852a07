#include "internal/env/dotenv/envfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"

namespace verdaline::env::dotenv {

void PrintTo(const Entry& e, std::ostream* os) { *os << e.key << "=" << ::testing::PrintToString(e.value); }

namespace {

using ::testing::ElementsAre;
using Entries = std::vector<Entry>;

struct ParseCase {
  std::string content;
  Entries want;
};

void expectParses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    std::optional<EnvFile> got = ParseEnvFile(c.content);
    ASSERT_TRUE(got.has_value()) << "file " << ::testing::PrintToString(c.content);
    EXPECT_EQ(got->Entries(), c.want) << "file " << ::testing::PrintToString(c.content);
  }
}

TEST(ParseEnvFile, KeysAndSeparators) {
  expectParses({
      {"A=1", {{"A", "1"}}},
      {"export A=1", {{"A", "1"}}},
      {"exportA=1", {{"A", "1"}}},
      {"exporter=1", {{"er", "1"}}},
      {"export=1", {{"", "1"}}},
      {" A =1", {{"A", "1"}}},
      {"\tA=1", {{"\tA", "1"}}},      // only blanks are trimmed from a key
      {"A: 1", {{"A", "1"}}},
      {"A=b:c", {{"A", "b:c"}}},
      {"A:b=c", {{"A", "b=c"}}},
      {"A:", {{"A", ""}}},
      {"=x", {{"", "x"}}},
      {"A=b=c", {{"A", "b=c"}}},
  });
}

TEST(ParseEnvFile, ValueBlanksAndLengths) {
  expectParses({
      {"A= x ", {{"A", "x"}}},
      {"A=\tx", {{"A", "\tx"}}},
      {"A=", {{"A", ""}}},
      {"A=$", {{"A", "$"}}},
      {"A=\"", {{"A", "\""}}},
      {"A='", {{"A", "'"}}},
      {"A=\"\"", {{"A", ""}}},
      {"A=''", {{"A", ""}}},
      {"A=  'x'  ", {{"A", "x"}}},
  });
}

TEST(ParseEnvFile, Quoting) {
  expectParses({
      {"A='x # y'", {{"A", "x # y"}}},
      {"A=\"x # y\"", {{"A", "x # y"}}},
      {"A='a\\nb'", {{"A", "a\\nb"}}},          // no escapes in single quotes
      {"A=\"a\\nb\"", {{"A", "a\nb"}}},
      {"A=\"a\\rb\"", {{"A", "a\rb"}}},
      {"A=a\\nb", {{"A", "a\\nb"}}},            // nor outside quotes
      {"A=\"\\t\\\"\\\\\"", {{"A", "t\"\\"}}},  // \t \" \\ lose their backslash
      {"A=\"\\\\n\"", {{"A", "\\n"}}},          // \\ is one pair: no newline behind it
      {"A=\"x\\\"", {{"A", "x\\"}}},        // the last quote closes, backslash or not
      {"A='x\"", {{"A", "'x\""}}},              // mismatched quotes: unquoted
      {"A=\"x\"y\"", {{"A", "x\"y"}}},
  });
}

TEST(ParseEnvFile, Comments) {
  expectParses({
      {"# a comment\nA=1", {{"A", "1"}}},
      {"   # indented comment\n\t\n   \n\nA=1", {{"A", "1"}}},
      {"A=x # note", {{"A", "x"}}},
      {"A=x#note", {{"A", "x"}}},
      {"A=x#one#two", {{"A", "x"}}},
      {"A=\"a#b#c\"", {{"A", "a#b#c"}}},
      {"A=\"x\" # it's", {{"A", "\"x\" # it's"}}},  // the apostrophe opens a quote again
      {"A=x # it's", {{"A", "x # it's"}}},
      {"A='x' # c # d", {{"A", "x"}}},
      {"A=\"x # y\" # z", {{"A", "x # y"}}},
  });
}

TEST(ParseEnvFile, EveryLineKeepsItsOwnCommentFreeText) {
  // Lines are split some way ahead of their values; a line stripped of its
  // comment must not see the text of another such line.
  std::string content;
  Entries want;
  std::vector<std::string> keys, values;
  for (int i = 0; i < 100; ++i) {
    keys.push_back("K" + std::to_string(i));
    values.push_back("\"v" + std::to_string(i) + " # kept\" # dropped " + std::to_string(i));
    content += keys.back() + "=" + values.back() + "\n";
  }
  std::optional<EnvFile> file = ParseEnvFile(content + "LAST=$K99 # end\n");
  ASSERT_TRUE(file.has_value());
  const Entries& got = file->Entries();
  ASSERT_EQ(got.size(), 101u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(got[i], (Entry{keys[i], "v" + std::to_string(i) + " # kept"}));
  }
  EXPECT_EQ(got[100], (Entry{"LAST", "v99 # kept"}));
}

TEST(ParseEnvFile, References) {
  expectParses({
      {"A=1\nB=$A", {{"A", "1"}, {"B", "1"}}},
      {"B=$A\nA=1", {{"B", ""}, {"A", "1"}}},
      {"A=1\nB=${A}", {{"A", "1"}, {"B", "1"}}},
      {"A=1\nB=\"$A\"", {{"A", "1"}, {"B", "1"}}},
      {"A=1\nB='$A'", {{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=$A$A${A}x", {{"A", "1"}, {"B", "111x"}}},
      {"A=1\nB=${A", {{"A", "1"}, {"B", "1"}}},
      {"A=1\nB=$A}", {{"A", "1"}, {"B", "1"}}},
      {"A=1\nB=$AB", {{"A", "1"}, {"B", ""}}},  // the name runs as far as it goes
      {"A=1\nB=$A-b", {{"A", "1"}, {"B", "1-b"}}},
      {"A=1\nA=2\nB=$A", {{"A", "2"}, {"B", "2"}}},
      {"A=1\nB=$A\nA=3", {{"A", "3"}, {"B", "1"}}},
      {"A=$A", {{"A", ""}}},
      {"B=$a", {{"B", "$a"}}},
      {"B=${a}", {{"B", "${a}"}}},
      {"B=${}", {{"B", "${}"}}},
      {"B=$ x", {{"B", "$ x"}}},
      {"A=1\nB=\\$A", {{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\"\\$A\"", {{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\\${A}", {{"A", "1"}, {"B", "${A}"}}},
      {"A=1\nB=\\\\$A", {{"A", "1"}, {"B", "\\$A"}}},  // unquoted: only the second backslash escapes
      {"A=1\nB=\"\\\\$A\"", {{"A", "1"}, {"B", "$A"}}},  // quoted: \\ gives a backslash that then escapes
      {"A=1\nB=$(A)", {{"A", "1"}, {"B", "$(A)"}}},
      {"B=$(rm -rf /)", {{"B", "$(rm -rf /)"}}},
      {"A=1\nB=$({A})", {{"A", "1"}, {"B", "$({A})"}}},
      {"A=$B\nB=x$A", {{"A", ""}, {"B", "x"}}},
      {"A=$B\nB=1\nC=$A", {{"A", ""}, {"B", "1"}, {"C", ""}}},
  });
}

TEST(ParseEnvFile, InsertedValueIsNotScannedAgain) {
  expectParses({
      {"A='$B'\nB=2\nC=$A", {{"A", "$B"}, {"B", "2"}, {"C", "$B"}}},
  });
}

TEST(ParseEnvFile, LineEnds) {
  expectParses({
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r", {{"A", "1"}}},
      {"A=1\r\r\n", {{"A", "1\r"}}},  // only the carriage return in front of the newline goes
      {"A=a\rb\n", {{"A", "a\rb"}}},
      {"A='x'\r\n", {{"A", "x"}}},
      {"", {}},
      {"\n\n\r\n", {}},
  });
}

TEST(ParseEnvFile, LaterDefinitionWinsInFirstPlace) {
  expectParses({
      {"A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
  });
}

TEST(ParseEnvFile, AnyMalformedLineRejectsTheFile) {
  const char* cases[] = {
      "A=1\nB\nC=3",
      "B",
      "A=1\nA#=1",        // the "=" is in the comment
      "A=1\n\r\r\n",      // a carriage return is not a blank
      "A=1\nexport B",
      "A=1\nB=2\nC=3\nD",  // the last line of a short file
  };
  for (const char* c : cases) EXPECT_EQ(ParseEnvFile(c), std::nullopt) << "file " << ::testing::PrintToString(c);
}

std::string lineOf(size_t length) { return "A=" + std::string(length - 2, 'v'); }

TEST(ParseEnvFile, LineLengthLimit) {
  ASSERT_TRUE(ParseEnvFile(lineOf(kMaxEnvLine) + "\nB=1\n").has_value());
  ASSERT_TRUE(ParseEnvFile("B=1\n" + lineOf(kMaxEnvLine)).has_value());
  ASSERT_TRUE(ParseEnvFile(lineOf(kMaxEnvLine - 1) + "\r\n").has_value());
  EXPECT_EQ(ParseEnvFile(lineOf(kMaxEnvLine))->Entries()[0].value.size(), kMaxEnvLine - 2);

  EXPECT_EQ(ParseEnvFile(lineOf(kMaxEnvLine + 1) + "\nB=1\n"), std::nullopt);
  EXPECT_EQ(ParseEnvFile("B=1\n" + lineOf(kMaxEnvLine + 1)), std::nullopt);
  EXPECT_EQ(ParseEnvFile(lineOf(kMaxEnvLine) + "\r\n"), std::nullopt);  // the carriage return counts
  EXPECT_EQ(ParseEnvFile("# " + std::string(kMaxEnvLine, '#') + "\nB=1"), std::nullopt);
}

TEST(ParseEnvFile, ManyLinesAndLongLinesOfReferences) {
  std::string content = "A=x\n";
  for (int i = 0; i < 50000; ++i) content += "K" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  std::string refs = "B=";
  while (refs.size() + 4 <= kMaxEnvLine) refs += "${A}";
  content += refs + "\n";
  content += "K7=again\nC=$K0,$K7,$K31415,$K49999,$K50000\n";
  std::optional<EnvFile> file = ParseEnvFile(content);
  ASSERT_TRUE(file.has_value());
  const Entries& got = file->Entries();
  ASSERT_EQ(got.size(), 50003u);
  EXPECT_EQ(got[1], (Entry{"K0", "v0"}));
  EXPECT_EQ(got[8], (Entry{"K7", "again"}));
  EXPECT_EQ(got[50001], (Entry{"B", std::string((refs.size() - 2) / 4, 'x')}));
  EXPECT_EQ(got.back(), (Entry{"C", "v0,again,v31415,v49999,"}));
}

/// `name`=`value` and a newline.
std::string line(const std::string& name, const std::string& value) { return name + "=" + value + "\n"; }

TEST(ParseEnvFile, ReferencesMayNotOutgrowAnEnvironmentString) {
  // Each line doubles the one before: the twelfth value is 122,880 bytes, the
  // thirteenth would be twice that.
  std::string doubling = line("L1", std::string(60, 'x'));
  for (int i = 2; i <= 16; ++i) {
    std::string before = "$L" + std::to_string(i - 1);
    doubling += line("L" + std::to_string(i), before + before);
  }
  EXPECT_EQ(ParseEnvFile(doubling), std::nullopt);
  size_t twelve = doubling.find("L13=");
  std::optional<EnvFile> upToTwelve = ParseEnvFile(doubling.substr(0, twelve));
  ASSERT_TRUE(upToTwelve.has_value());
  EXPECT_EQ(upToTwelve->Entries().back().value.size(), 122880u);

  // "B=" + value + NUL may take kMaxEnvString bytes, and not one more: the
  // same whether the last bytes come from the line or from a reference.
  const std::string half(65533, 'v');
  const size_t room = kMaxEnvString - 3 - 2 * half.size();
  const std::string a = line("A", half);
  const std::string c = line("C", std::string(room, 'c'));
  EXPECT_TRUE(ParseEnvFile(a + line("B", "$A$A" + std::string(room, 'x'))).has_value());
  EXPECT_EQ(ParseEnvFile(a + line("B", "$A$A" + std::string(room + 1, 'x'))), std::nullopt);
  EXPECT_TRUE(ParseEnvFile(a + c + line("B", "$A$A$C")).has_value());
  EXPECT_EQ(ParseEnvFile(a + c + line("B", "$A$A$Cx")), std::nullopt);
  EXPECT_EQ(ParseEnvFile(a + c + line("BB", "$A$A$C")), std::nullopt) << "a longer key leaves less room";
  EXPECT_EQ(ParseEnvFile(a + line("B", "\"$A$A" + std::string(room + 1, 'x') + "\"")), std::nullopt);
  EXPECT_TRUE(ParseEnvFile(a + line("B", "'$A$A" + std::string(room + 1, 'x') + "'")).has_value())
      << "single quotes insert nothing";
}

TEST(ParseEnvFile, ReferencesMayInsertNoMoreThanTheKernelPassesOn) {
  // Each line inserts 120,000 bytes: 52 lines stay within 6 MiB, 53 do not,
  // also when they define one key again and again.
  for (const char* key : {"B", ""}) {
    std::string content = line("A", std::string(60000, 'a'));
    for (int i = 0; i < 52; ++i) content += line(std::string("B") + (*key ? "" : std::to_string(i)), "$A$A");
    EXPECT_TRUE(ParseEnvFile(content).has_value()) << key;
    EXPECT_EQ(ParseEnvFile(content + line("C", "$A$A")), std::nullopt) << key;
    EXPECT_TRUE(ParseEnvFile(content + line("C", "'$A$A'")).has_value()) << key;
  }
}

/// A file under the test's temporary directory, removed afterwards.
class TempFile {
 public:
  explicit TempFile(std::string_view content) {
    std::string pattern = ::testing::TempDir() + "/envfile_test_XXXXXX";
    int fd = ::mkstemp(pattern.data());
    EXPECT_GE(fd, 0);
    base::File file(fd, pattern);
    EXPECT_TRUE(file.Write(content).ok());
    EXPECT_TRUE(file.Close().ok());
    path_ = pattern;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ApplyEnvFile, AddsOnlyAbsentVariables) {
  base::ScopedEnv env({"SET=old", "EMPTY="});
  TempFile f("SET=new\nEMPTY=new\nNEW=added\n");
  ApplyEnvFile(f.Path());
  EXPECT_EQ(get("SET"), "old");
  EXPECT_EQ(get("EMPTY"), "");
  EXPECT_EQ(get("NEW"), "added");
}

TEST(ApplyEnvFile, AddsEmptyValue) {
  base::ScopedEnv env;
  TempFile f("A=\n");
  ApplyEnvFile(f.Path());
  EXPECT_EQ(get("A"), "");
}

TEST(ApplyEnvFile, ReferencesIgnoreTheEnvironment) {
  base::ScopedEnv env({"HOME=/root", "A=from-env"});
  TempFile f("B=$HOME\nA=from-file\nC=$A\n");
  ApplyEnvFile(f.Path());
  EXPECT_EQ(get("B"), "");
  EXPECT_EQ(get("A"), "from-env");
  EXPECT_EQ(get("C"), "from-file");  // the file's own definition, though A itself is not applied
}

TEST(ApplyEnvFile, MalformedFileChangesNothing) {
  base::ScopedEnv env({"KEEP=1"});
  TempFile f("A=1\nB\nC=3\n");
  ApplyEnvFile(f.Path());
  EXPECT_EQ(get("A"), std::nullopt);
  EXPECT_EQ(get("C"), std::nullopt);
  EXPECT_EQ(get("KEEP"), "1");
}

TEST(ApplyEnvFile, TooLongLineChangesNothing) {
  base::ScopedEnv env;
  TempFile f("A=1\n" + lineOf(kMaxEnvLine + 1) + "\n");
  ApplyEnvFile(f.Path());
  EXPECT_EQ(get("A"), std::nullopt);
}

// A file is read a line at a time through a buffer of its own; it accepts
// and rejects exactly the texts that ParseEnvFile does, also where lines
// straddle the reads, and however large the file.
TEST(ApplyEnvFile, ReadsAFileAsParseEnvFileReadsItsText) {
  std::string manyLines;
  for (int i = 0; i < 40000; ++i) manyLines += "K" + std::to_string(i) + "=" + std::string(i % 97, 'v') + "\n";
  std::string tooMuchText;  // each line is short enough, all together too many bytes
  while (tooMuchText.size() <= kMaxEnvFileText) tooMuchText += lineOf(60000) + "\n";
  struct Case {
    std::string name, content;
    bool applied;
  } cases[] = {
      {"lines of every length up to 96", manyLines, true},
      {"a longest line, then another", lineOf(kMaxEnvLine) + "\nB=1\n", true},
      {"a longest line last, without a newline", "B=1\n" + lineOf(kMaxEnvLine), true},
      {"two longest lines in a row", lineOf(kMaxEnvLine) + "\n" + lineOf(kMaxEnvLine) + "\nB=1\n", true},
      {"a carriage return before the newline", lineOf(kMaxEnvLine - 1) + "\r\nB=1", true},
      {"a line one byte too long", "B=1\n" + lineOf(kMaxEnvLine + 1) + "\n", false},
      {"a last line one byte too long", "B=1\n" + lineOf(kMaxEnvLine + 1), false},
      {"a longest line and its carriage return", lineOf(kMaxEnvLine) + "\r\nB=1\n", false},
      {"more text than a file may hold", "B=1\n" + tooMuchText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseEnvFile(c.content).has_value(), c.applied);
    base::ScopedEnv env;
    TempFile f(c.content);
    ApplyEnvFile(f.Path());
    EXPECT_EQ(get("B").has_value() || get("K39999").has_value(), c.applied);
  }
}

// Nothing but a regular file is read: a FIFO would block the plugin for ever
// and a device could be read without end.
TEST(ApplyEnvFile, MissingOrUnreadableFileChangesNothing) {
  base::ScopedTempDir tmp("envfile_test_dir");
  const std::filesystem::path& dir = tmp.Path();
  TempFile regular("FROM_LINK=yes\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(regular.Path(), dir / "to-regular");
  std::filesystem::create_directory(dir / "folder");
  for (const char* name : {"does-not-exist", "folder", "fifo", "to-fifo", "zero", "dangling"}) {
    base::ScopedEnv env({"KEEP=1"});
    ApplyEnvFile(dir / name);
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) names.emplace_back(*e);
    EXPECT_THAT(names, ElementsAre("KEEP=1")) << name;
  }
  {
    base::ScopedEnv env;
    ApplyEnvFile(dir / "to-regular");
    EXPECT_EQ(get("FROM_LINK"), "yes") << "a symlink to a regular file is followed";
  }
}

TEST(ApplyEnvFile, ManyKeysAreAllApplied) {
  base::ScopedEnv env({"K7=kept"});
  std::string content;
  for (int i = 0; i < 100000; ++i) content += line("K" + std::to_string(i), "v" + std::to_string(i));
  TempFile f(content);
  ApplyEnvFile(f.Path());
  size_t count = 0;
  for (char** e = environ; *e != nullptr; ++e) ++count;
  EXPECT_EQ(count, 100000u);
  EXPECT_EQ(get("K0"), "v0");
  EXPECT_EQ(get("K7"), "kept");
  EXPECT_EQ(get("K99999"), "v99999");
  // setenv and unsetenv go on working on the installed environment.
  ASSERT_EQ(::setenv("K0", "changed", 1), 0);
  ASSERT_EQ(::unsetenv("K1"), 0);
  EXPECT_EQ(get("K0"), "changed");
  EXPECT_EQ(get("K1"), std::nullopt);
  EXPECT_EQ(get("K2"), "v2");
}

TEST(MergeEnvironment, KeepsTheCurrentEntriesThenAddsTheNewOnes) {
  using namespace std::string_literals;
  std::optional<EnvFile> file = ParseEnvFile("B=file\nC=3\n=x\nD=a\0b\nA=1\nE=\n"s);
  ASSERT_TRUE(file.has_value());
  std::string b = "B=", z = "Z=z=z";
  char* current[] = {z.data(), b.data(), nullptr};
  Environment env = MergeEnvironment(current, *file);
  std::vector<std::string> got;
  for (char** e = env.Data(); *e != nullptr; ++e) got.emplace_back(*e);
  EXPECT_THAT(got, ElementsAre("Z=z=z", "B=", "C=3", "A=1", "E="));
  EXPECT_EQ(env.Data()[0], z.data()) << "the current entries are kept, not copied";
}

// The plain name of a setting outranks its PLUGIN_ name, so the file must
// not bring in a setting the step gives already, under any of its names.
TEST(MergeEnvironment, AddsNoSettingTheEnvironmentGivesAlready) {
  struct Case {
    std::vector<std::string> current;
    std::string file;
    std::vector<std::string> added;
  } cases[] = {
      {{"PLUGIN_MODE=lint"}, "MODE=development\nHELM_COMMAND=upgrade\nAPP=1\n", {"APP=1"}},
      {{"PLUGIN_HELM_COMMAND=lint"}, "MODE=upgrade\n", {}},
      {{"HELM_COMMAND=lint"}, "MODE=upgrade\n", {}},
      {{"PLUGIN_NAMESPACE=web"}, "NAMESPACE=dev\nRELEASE=app\n", {"RELEASE=app"}},
      {{"PLUGIN_KUBE_API_SERVER=https://a"}, "KUBE_API_SERVER=https://b\nAPI_SERVER=https://b\n", {}},
      {{"PLUGIN_WAIT=true"}, "WAIT_FOR_UPGRADE=false\n", {}},
      {{"PLUGIN_KUBE_TOKEN="}, "KUBE_TOKEN=t\nKUBERNETES_TOKEN=t\n", {}},
      {{"PLUGIN_REPO_MY_CHARTS_PASSWORD=p"}, "REPO_MY_CHARTS_PASSWORD=q\nREPO_MY_CHARTS_USERNAME=u\n",
       {"REPO_MY_CHARTS_USERNAME=u"}},
      // A setting the environment does not give still comes from the file,
      // and so does a PLUGIN_ name, which never outranks a plain one.
      {{}, "MODE=lint\nNAMESPACE=dev\n", {"MODE=lint", "NAMESPACE=dev"}},
      {{"NAMESPACE=web"}, "PLUGIN_NAMESPACE=dev\n", {"PLUGIN_NAMESPACE=dev"}},
  };
  for (const Case& c : cases) {
    std::optional<EnvFile> file = ParseEnvFile(c.file);
    ASSERT_TRUE(file.has_value());
    std::vector<std::string> store = c.current;
    std::vector<char*> current;
    for (std::string& e : store) current.push_back(e.data());
    current.push_back(nullptr);
    Environment env = MergeEnvironment(current.data(), *file);
    std::vector<std::string> added;
    for (char** e = env.Data() + c.current.size(); *e != nullptr; ++e) added.emplace_back(*e);
    EXPECT_EQ(added, c.added) << ::testing::PrintToString(c.current) << " " << c.file;
  }
}

// A repository's file must not pick the cluster, the identity, where
// helm keeps credentials, the release storage or helm's plugins: those
// variables come from the pipeline alone, and the file's are listed as
// refused rather than dropped without a word.
TEST(MergeEnvironment, RefusesTheVariablesOnlyThePipelineMaySet) {
  struct Case {
    std::vector<std::string> current;
    std::string file;
    std::vector<std::string> added;
    std::vector<std::string> refused;
  } cases[] = {
      {{},
       "HELM_KUBEAPISERVER=https://elsewhere\nHELM_KUBEINSECURE_SKIP_TLS_VERIFY=true\nHELM_KUBETOKEN=t\n"
       "HELM_KUBECAFILE=ca\nHELM_KUBECONTEXT=c\nHELM_KUBEASUSER=u\nHELM_KUBEASGROUPS=g\n"
       "HELM_KUBETLS_SERVER_NAME=n\nHELM_KUBENEWER=x\nAPP=1\n",
       {"APP=1"},
       {"HELM_KUBEAPISERVER", "HELM_KUBEINSECURE_SKIP_TLS_VERIFY", "HELM_KUBETOKEN", "HELM_KUBECAFILE",
        "HELM_KUBECONTEXT", "HELM_KUBEASUSER", "HELM_KUBEASGROUPS", "HELM_KUBETLS_SERVER_NAME", "HELM_KUBENEWER"}},
      {{},
       "KUBECONFIG=k\nHELM_NAMESPACE=n\nKUBERNETES_SERVICE_HOST=h\nKUBERNETES_SERVICE_PORT=1\n"
       "HELM_DRIVER=memory\nHELM_DRIVER_SQL_CONNECTION_STRING=s\nHELM_MAX_HISTORY=1\n",
       {},
       {"KUBECONFIG", "HELM_NAMESPACE", "KUBERNETES_SERVICE_HOST", "KUBERNETES_SERVICE_PORT", "HELM_DRIVER",
        "HELM_DRIVER_SQL_CONNECTION_STRING", "HELM_MAX_HISTORY"}},
      {{},
       "HELM_REGISTRY_CONFIG=r\nHELM_REPOSITORY_CONFIG=r\nHELM_CONFIG_HOME=c\nXDG_CONFIG_HOME=c\n"
       "HELM_PLUGINS=p\nHELM_DATA_HOME=d\nXDG_DATA_HOME=d\n",
       {},
       {"HELM_REGISTRY_CONFIG", "HELM_REPOSITORY_CONFIG", "HELM_CONFIG_HOME", "XDG_CONFIG_HOME", "HELM_PLUGINS",
        "HELM_DATA_HOME", "XDG_DATA_HOME"}},
      // helm's variables of no such weight still come from the file; and
      // what the pipeline set is kept without a warning.
      {{"HELM_KUBETOKEN=pipeline"},
       "HELM_KUBETOKEN=file\nHELM_EXPERIMENTAL_OCI=1\nHELM_CACHE_HOME=c\nHELM_DEBUG=1\nKUBE=1\n",
       {"HELM_EXPERIMENTAL_OCI=1", "HELM_CACHE_HOME=c", "HELM_DEBUG=1", "KUBE=1"},
       {}},
  };
  for (const Case& c : cases) {
    std::optional<EnvFile> file = ParseEnvFile(c.file);
    ASSERT_TRUE(file.has_value());
    std::vector<std::string> store = c.current;
    std::vector<char*> current;
    for (std::string& e : store) current.push_back(e.data());
    current.push_back(nullptr);
    Environment env = MergeEnvironment(current.data(), *file);
    std::vector<std::string> added;
    for (char** e = env.Data() + c.current.size(); *e != nullptr; ++e) added.emplace_back(*e);
    EXPECT_EQ(added, c.added) << c.file;
    EXPECT_EQ(env.Refused(), c.refused) << c.file;
  }
}

TEST(ApplyEnvFile, SaysWhichVariablesItRefused) {
  base::ScopedEnv env;
  TempFile f("HELM_KUBETOKEN=from-the-file\nAPP=1\n");
  Applied applied = ApplyEnvFile(f.Path());
  EXPECT_THAT(applied.refused, ElementsAre("HELM_KUBETOKEN"));
  EXPECT_EQ(get("HELM_KUBETOKEN"), std::nullopt);
  EXPECT_EQ(get("APP"), "1");
  EXPECT_EQ(RefusedWarning("HELM_KUBETOKEN"),
            "Warning: the .env file sets HELM_KUBETOKEN, which chooses the identity helm acts as: ignored, since "
            "only the pipeline may set it\n");
}

TEST(ApplyEnvFile, ListsTheNamesItAddedAndSaysWhereAFailingValueCameFrom) {
  base::ScopedEnv env({"PLUGIN_MODE=lint"});
  TempFile f("DEBUG=yes\nMODE=development\nAPP=1\n");
  Applied applied = ApplyEnvFile(f.Path());
  EXPECT_THAT(applied.added, ElementsAre("DEBUG", "APP"));
  const std::string failure =
      "env.decodeEnvironment: assigning DEBUG to Debug: converting 'yes' to type bool. details: parsing";
  EXPECT_EQ(WithOrigin(failure, applied), failure + "; DEBUG is set by the .env file in the working directory");
  EXPECT_EQ(WithOrigin("env.decodeEnvironment: assigning PLUGIN_WAIT to Wait: converting 'x'", applied),
            "env.decodeEnvironment: assigning PLUGIN_WAIT to Wait: converting 'x'");
  EXPECT_EQ(WithOrigin("repo_key is set but repo_certificate is empty", applied),
            "repo_key is set but repo_certificate is empty");
}

TEST(ApplyEnvFile, SkipsEmptyKeysAndNulBytes) {
  base::ScopedEnv env;
  using namespace std::string_literals;
  TempFile f("=x\nA=1\nB=a\0b\nC\0D=2\nE=3\n"s);
  ApplyEnvFile(f.Path());
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) names.emplace_back(*e);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("A=1", "E=3"));
}

TEST(ApplyEnvFile, AppliesLastValueOfARepeatedKey) {
  base::ScopedEnv env;
  TempFile f("A=1\r\nA=2\r\nB=$A");
  ApplyEnvFile(f.Path());
  EXPECT_EQ(get("A"), "2");
  EXPECT_EQ(get("B"), "2");
}

/// Runs the test in another working directory and returns to the old one.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() { std::filesystem::current_path(old_); }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

TEST(LoadEnvFile, ReadsDotEnvOfTheWorkingDirectory) {
  base::ScopedTempDir tmp("envfile_test_dir");
  const std::filesystem::path& dir = tmp.Path();
  {
    base::File file(::open((dir / ".env").c_str(), O_WRONLY | O_CREAT, 0600), dir / ".env");
    ASSERT_TRUE(file.Write("FROM_DOT_ENV=yes\n").ok());
  }
  {
    base::ScopedEnv env;
    ScopedWorkingDir cwd(dir);
    loadEnvFile();
    EXPECT_EQ(get("FROM_DOT_ENV"), "yes");
  }
  {
    base::ScopedEnv env;
    loadEnvFile();  // the test's own working directory has no such file
    EXPECT_EQ(get("FROM_DOT_ENV"), std::nullopt);
  }
}

}  // namespace
}  // namespace verdaline::env::dotenv
