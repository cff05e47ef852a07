#!/usr/bin/env bash
# Unpacks Debian's package PACKAGE for the architecture ARCH into DIR (DIR/usr/...),
# for a cross build that needs a library built for the target: apt-get
# downloads it, checked against Debian's signed package lists, with its own
# lists and cache under DIR, so that nothing is installed and no dpkg
# architecture is added to the machine. Does nothing when DIR/.PACKAGE exists.
#
#   tools/cross_deb.sh arm64 build/arm64/debs libyaml-cpp-dev
set -euo pipefail
arch=${1:?usage: tools/cross_deb.sh ARCH DIR PACKAGE} dir=${2:?} package=${3:?}
[ -f "$dir/.$package" ] && exit 0
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/apt/download"
dir=$(cd "$dir" && pwd)
apt=(apt-get -q -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache"
  -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" -o "APT::Sandbox::User=root")
"${apt[@]}" update >/dev/null
(cd "$dir/apt/download" && "${apt[@]}" download "$package:$arch" >/dev/null)
dpkg-deb -x "$dir/apt/download/${package}_"*"_$arch.deb" "$dir"
rm -rf "$dir/apt"
touch "$dir/.$package"
