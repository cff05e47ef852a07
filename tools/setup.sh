#!/usr/bin/env bash
# Installs, from Debian 12's packages, whatever building, testing, the demo,
# the image test and the arm64 build need and the machine lacks (the real-helm
# tests run their loopback servers with Debian's /usr/bin/python3 and make
# their certificates with openssl), then fetches the real Helm clients the
# tests run into a cache outside the tree (tools/fetch_helm.sh). Safe to run
# again: it installs and fetches nothing twice.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libfmt-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libyaml-cpp-dev libdtl-dev
  # SHA-256 and HMAC for the EKS tokens; botocore is the tests' reference
  # for their signatures.
  libssl-dev python3-botocore
  # The GKE token service stand-in verifies RS256 assertions with these.
  python3-jwt python3-cryptography
  # The plugin's own HTTPS requests (Boost.Beast, header-only), and the
  # loopback DNS server and the network namespace of their name-lookup test.
  libboost1.74-dev dnsmasq-base iproute2
  clang-tidy cppcheck util-linux hyperfine time
  unzip file openssl jq
  # The image test: podman with runc (crun cannot start containers on every
  # machine), mmdebstrap for the builder's root file system, python3 for the
  # loopback servers of the image test and the real-helm suite.
  podman runc mmdebstrap python3
  # The arm64 build: the cross compiler, and QEMU's user-mode emulator that
  # runs its tests. Recommends stay out, binfmt-support among them, so that
  # nothing registers binfmt handlers with the kernel.
  g++-aarch64-linux-gnu qemu-user-static
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# kubectl, where none is installed yet, reads back the rendered kubeconfig.
command -v kubectl >/dev/null || missing+=(kubernetes-client)
# npm fetches the real Helm clients; one that came with another Node.js is kept.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$(dirname "$0")/fetch_helm.sh" >/dev/null
