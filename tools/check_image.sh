#!/usr/bin/env bash
# What building and running the image does not prove by itself, for the
# build tree of each tools/build.sh kind given (gcc by default):
#  1. the static plugin (the tree's verdaline_static target, linked as the
#     Dockerfile links the image's) links without a warning: glibc warns when
#     a static program calls getpwnam, dlopen and the like, which need its
#     shared libraries at run time, and the image has none; such a program
#     builds, and fails only when it reaches the call. libcrypto's own three
#     are expected and allowed (allowed_warning): its module loader
#     (dlopen) and socket BIOs (getaddrinfo, gethostbyname), which the
#     plugin never reaches, since it has libcrypto and libssl read no
#     configuration file, and TLS runs over Asio's sockets, not libcrypto's.
#     So is the getaddrinfo of the HTTPS client (internal/net/client.cpp),
#     which the plugin calls once it logs in to a cloud: Debian 12's static libc (glibc 2.36)
#     holds the "files" and "dns" sources itself, and those are the ones the
#     image uses, having no nsswitch.conf; only another source that an
#     nsswitch.conf names would need a shared library.
#     test/net_names_test.cpp runs a static program with that client in a
#     root that holds nothing else, and it finds /etc/hosts and DNS names;
#  2. it is a static program for its target: no program interpreter, no
#     shared library. tools/image_test.sh runs the amd64 image, which proves
#     this for amd64 too; the arm64 image is not run here, so for an arm64
#     tree (kind arm64, tools/arm64_test.sh) this is the proof.
# tools/image_test.sh builds the image itself, which proves what the
# Dockerfile copies. Prints each check; exits 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || set -- gcc

failures=0
pass() { echo "  ok: $*"; }
fail() {
  echo "  FAILED: $*"
  failures=$((failures + 1))
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Whether the warning on line $2 of the link log, whose line before it is $1,
# is one of libcrypto's that no call of the plugin reaches.
allowed_warning() {
  case "$1|$2" in
    *"libcrypto.a(libcrypto-lib-dso_dlfcn.o)"*"|"*"warning: Using 'dlopen' in statically linked"*) return 0 ;;
    *"libcrypto.a(libcrypto-lib-bio_addr.o)"*"|"*"warning: Using 'getaddrinfo' in statically linked"*) return 0 ;;
    *"libcrypto.a(libcrypto-lib-bio_sock.o)"*"|"*"warning: Using 'gethostbyname' in statically linked"*) return 0 ;;
    *"libverdaline_net.a(client.cpp.o)"*"|"*"warning: Using 'getaddrinfo' in statically linked"*) return 0 ;;
  esac
  return 1
}

# The link log's warnings less the allowed ones, each with the line before it.
unexpected_warnings() {
  local prev="" line
  while IFS= read -r line; do
    if [[ ${line,,} == *warning:* ]] && ! allowed_warning "$prev" "$line"; then
      printf '%s\n%s\n' "$prev" "$line"
    fi
    prev=$line
  done <"$1"
}

check_static_build() {
  local kind=$1 bin machine
  bin=$(tools/build.sh --dir "$kind")/verdaline_static
  echo "== static build: $bin"
  # Linked afresh every time, so that its warnings show every time.
  rm -f "$bin"
  if ! tools/build.sh "$kind" verdaline_static >"$log" 2>&1; then
    cat "$log"
    fail "the static build failed"
    return
  fi
  local unexpected
  unexpected=$(unexpected_warnings "$log")
  if [ -n "$unexpected" ]; then
    fail "the build printed warnings:"
    echo "$unexpected" | sed 's/^/    /'
  else
    pass "the build and the static link printed no warning but the allowed ones (libcrypto's three, the HTTPS client's lookup)"
  fi

  machine=$(readelf -hW "$bin" | sed -n 's/^ *Machine: *//p')
  if readelf -lW "$bin" | grep -q 'INTERP'; then
    fail "$machine: it names a program interpreter: $(readelf -lW "$bin" | grep -A1 INTERP | tail -n 1)"
  elif readelf -dW "$bin" 2>/dev/null | grep -q '(NEEDED)'; then
    fail "$machine: it needs shared libraries: $(readelf -dW "$bin" | grep '(NEEDED)' | tr -s ' ')"
  else
    pass "$machine: static, no program interpreter and no shared library"
  fi
}

for kind in "$@"; do check_static_build "$kind"; done

if ((failures)); then
  echo "check_image: $failures check(s) failed"
  exit 1
fi
echo "check_image: every check passed"
