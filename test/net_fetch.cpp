// A test program: GETs one URL with the plugin's HTTPS client and the
// options of its environment (SSL_CERT_FILE and the proxy variables), as the
// plugin's logins do. Prints "status N" and the body on standard output and
// exits 0, or prints the failure on standard error and exits 1.
// test/net_names_test.cpp runs it where /etc/hosts and the DNS server are
// the test's own, and its static build in a root that holds nothing else,
// as the image holds no shared library.
//
//   net_fetch URL
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/net/client.h"

int main(int argc, char** argv) {
  using namespace verdaline;
  if (argc != 2) {
    std::fputs("usage: net_fetch URL\n", stderr);
    return 2;
  }
  net::Getenv getenv = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  base::Result<net::Response> r = net::Fetch(net::Get(argv[1]), net::OptionsFromEnvironment(getenv));
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.status().message().c_str());
    return 1;
  }
  std::printf("status %d\n%s\n", r->status, r->body.c_str());
  return 0;
}
