// Name lookup for the plugin's HTTPS client, as the image needs it: glibc's
// getaddrinfo finds a name in /etc/hosts and asks the DNS server that
// /etc/resolv.conf names, in a static program too, with no shared library
// and no nsswitch.conf beside it.
//
// Each case runs test/net_fetch.cpp in a network and mount namespace of
// its own (unshare), where loopback is the only interface, /etc/hosts and
// /etc/resolv.conf are the test's (bind-mounted), an empty nsswitch.conf
// stands for the image's missing one, dnsmasq answers for *.test on
// 127.0.0.1:53 (the only port glibc's resolver asks), and serve.py's echo
// server listens on 127.0.0.1:443 with the certificate for files.test and
// dns.test. The static net_fetch runs in a root of its own (chroot) that
// holds only itself, /etc/hosts, /etc/resolv.conf and the test CA, as the
// image holds only the plugin and its few files.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "internal/base/file.h"
#include "test/real_helm.h"
#include "test/sandbox.h"

namespace verdaline {
namespace {

using realhelm::Certificates;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr const char* kUnshare = "/usr/bin/unshare";

// Runs as root of a new network and mount namespace. $1 the scratch
// folder, $2 serve.py, $3 and $4 the server's certificate and key, $5 the
// CA, $6 net_fetch, $7 the static net_fetch or "". Prints "== LABEL" before
// each fetch's output, and "exit N" after it when it failed.
constexpr const char* kScript = R"sh(set -eu
dir=$1 serve=$2 cert=$3 key=$4 ca=$5 fetch=$6 static=$7
ip link set lo up
mount --bind "$dir/hosts" /etc/hosts
mount --bind "$dir/resolv.conf" /etc/resolv.conf
if [ -e /etc/nsswitch.conf ]; then mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf; fi
/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root --pid-file= \
  --port=53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv --no-hosts \
  --local=/test/ --address=/dns.test/127.0.0.1 --log-queries --log-facility="$dir/dns.log" &
dns=$!
/usr/bin/python3 "$serve" echo --log "$dir/events" --cert "$cert" --key "$key" --port 443 \
  >"$dir/port" 2>"$dir/serve.err" &
server=$!
trap 'kill $dns $server 2>/dev/null || true' EXIT
i=0
until grep -q '^port' "$dir/port" && grep -q 'started' "$dir/dns.log" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 300 ]; then echo "the servers did not start" >&2; cat "$dir/serve.err" >&2; exit 1; fi
  sleep 0.05
done
run() {
  echo "== $1"
  shift
  "$@" 2>&1 || echo "exit $?"
}
for name in files.test dns.test nowhere.test; do
  run "dynamic $name" env SSL_CERT_FILE="$ca" "$fetch" "https://$name/hello"
done
if [ -n "$static" ]; then
  root=$dir/root
  mkdir -p "$root/etc"
  cp "$static" "$root/net_fetch"
  cp "$dir/hosts" "$dir/resolv.conf" "$root/etc/"
  cp "$ca" "$root/ca.crt"
  for name in files.test dns.test nowhere.test; do
    run "static $name" env SSL_CERT_FILE=/ca.crt chroot "$root" /net_fetch "https://$name/hello"
  done
fi
)sh";

// The output of each fetch, by its label.
std::map<std::string, std::string> fetchSections(const std::string& out) {
  std::map<std::string, std::string> got;
  std::string* current = nullptr;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    if (line.rfind("== ", 0) == 0) {
      current = &got[line.substr(3)];
    } else if (current) {
      *current += line + "\n";
    }
  }
  return got;
}

// Why the namespaces cannot be had here, or "".
std::string namespacesUnavailable() {
  if (geteuid() != 0) return "a network namespace with a DNS server on port 53 needs root";
  if (access(kDnsmasq, X_OK) != 0) return std::string("no ") + kDnsmasq + " (Debian's dnsmasq-base; tools/setup.sh)";
  base::Result<std::string> probe = realhelm::RunTool({kUnshare, "--mount", "--net", "/bin/true"}, {});
  if (!probe.ok()) return "no network and mount namespace: " + probe.status().message();
  return "";
}

void writeScratchFile(const std::string& path, std::string_view text) {
  base::Result<base::File> f = base::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(f.ok()) << f.status().message();
  ASSERT_TRUE(f->Write(text).ok());
  ASSERT_TRUE(f->Close().ok());
}

TEST(NetNamesTest, FindsHostsFileAndDNSNamesWithAStaticProgramToo) {
  if (std::string why = namespacesUnavailable(); !why.empty()) {
    if (sandbox::SandboxRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const Certificates& certs = Certificates::Get();
  const std::string dir = realhelm::NewScratchFolder("names");
  writeScratchFile(dir + "/hosts", "127.0.0.1 localhost\n127.0.0.1 files.test\n");
  writeScratchFile(dir + "/resolv.conf", "nameserver 127.0.0.1\n");
  writeScratchFile(dir + "/nsswitch.conf", "");
  const std::string staticFetch = NET_FETCH_STATIC_BIN;
  base::Result<std::string> out =
      realhelm::RunTool({kUnshare, "--mount", "--net", "--propagation", "private", "/bin/sh", "-c", kScript, "sh", dir,
                         realhelm::SourcePath("test/servers/serve.py"), certs.Path("names.crt"),
                         certs.Path("names.key"), certs.Path("ca.crt"), NET_FETCH_BIN, staticFetch},
                        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PYTHONDONTWRITEBYTECODE=1"});
  ASSERT_TRUE(out.ok()) << out.status().message();
  std::map<std::string, std::string> got = fetchSections(*out);

  std::vector<std::string> kinds = {"dynamic"};
  if (!staticFetch.empty()) kinds.push_back("static");
  for (const std::string& kind : kinds) {
    for (const char* name : {"files.test", "dns.test"}) {
      const std::string& r = got[kind + " " + name];
      EXPECT_THAT(r, HasSubstr("status 200\n")) << kind << " " << name << ":\n" << *out;
      EXPECT_THAT(r, HasSubstr(R"("path": "/hello")")) << kind << " " << name;
    }
    EXPECT_THAT(got[kind + " nowhere.test"], HasSubstr("GET https://nowhere.test/hello: cannot look up nowhere.test: "))
        << *out;
    EXPECT_THAT(got[kind + " nowhere.test"], HasSubstr("exit 1\n"));
  }
  // dns.test came from the DNS server, which has no files.test.
  base::Result<std::string> queries = base::ReadFile(dir + "/dns.log");
  ASSERT_TRUE(queries.ok()) << queries.status().message();
  EXPECT_THAT(*queries, HasSubstr("query[A] dns.test from 127.0.0.1"));
  if (staticFetch.empty()) std::cout << "the static net_fetch is not built in this tree: only the dynamic one ran\n";
}

}  // namespace
}  // namespace verdaline
