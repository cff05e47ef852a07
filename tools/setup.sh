#!/usr/bin/env bash
# Installs, from Debian 12's packages, whatever building, testing and the demo
# need and the machine lacks. Safe to run again: it installs nothing twice.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-tidy cppcheck util-linux hyperfine time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# kubectl, where none is installed yet, reads back the rendered kubeconfig.
command -v kubectl >/dev/null || missing+=(kubernetes-client)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
