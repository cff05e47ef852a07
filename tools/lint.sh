#!/usr/bin/env bash
# Static analysis: the components' include layers (tools/check_layers.py),
# clang-tidy (the checks in .clang-tidy) over the plugin's own sources, and
# cppcheck over every source, tests included. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== include layers"
python3 tools/check_layers.py

tools/build.sh --configure tidy
echo "== clang-tidy"
find internal cmd -name '*.cpp' ! -name '*_test.cpp' ! -name '*_fuzz.cpp' ! -name '*_bench.cpp' -print0 |
  sort -z | xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$(tools/build.sh --dir tidy)" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --library=googletest \
  --inline-suppr --quiet --error-exitcode=1 --suppress=missingIncludeSystem -I . \
  -j "$(nproc)" cmd internal test
