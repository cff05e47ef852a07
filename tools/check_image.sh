#!/usr/bin/env bash
# Checks of the plugin image that need no container engine:
#  1. the plugin links statically (the verdaline_static target of the build
#     tree given as the argument, build/gcc by default, which is how the
#     Dockerfile's VERDALINE_STATIC=ON links it): the link prints no warning (glibc
#     warns when a static program calls getpwnam, dlopen and the like, which
#     need its shared libraries at run time, and the image has none), ldd
#     finds no dynamic executable, file agrees where installed, and the
#     stripped size is reported;
#  2. every source that a COPY or ADD of the Dockerfile takes from the build
#     context exists in the tree and is not left out by .dockerignore.
# Prints each check; exits 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/gcc}  # the build tree whose verdaline_static target is checked

failures=0
pass() { echo "  ok: $*"; }
fail() {
  echo "  FAILED: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# ---- 1. the static plugin ----------------------------------------------------

check_static_build() {
  local dir=$build bin=$build/verdaline_static log="$scratch/build.log"
  echo "== static build: $bin"
  cmake -S . -B "$dir" -G Ninja >/dev/null
  # Linked afresh every time, so that its warnings show every time.
  rm -f "$bin"
  if ! cmake --build "$dir" --target verdaline_static >"$log" 2>&1; then
    cat "$log"
    fail "the static build failed"
    return
  fi
  pass "built $bin"
  if grep -qi 'warning:' "$log"; then
    fail "the build printed warnings:"
    grep -i -B1 -A2 'warning:' "$log" | sed 's/^/    /'
  else
    pass "the build and the static link printed no warning"
  fi

  local ldd_out
  ldd_out=$(ldd "$bin" 2>&1 || true)
  ldd_out=${ldd_out//$'\t'/}
  case $ldd_out in
    *"not a dynamic executable"* | *"statically linked"*) pass "ldd $bin: ${ldd_out//$'\n'/ }" ;;
    *) fail "ldd finds shared libraries: ${ldd_out//$'\n'/; }" ;;
  esac

  if command -v file >/dev/null; then
    local file_out
    file_out=$(file -b "$bin")
    case $file_out in
      *"statically linked"* | *"static-pie linked"*) pass "file: $file_out" ;;
      *) fail "file does not call it statically linked: $file_out" ;;
    esac
  else
    echo "  skipped: file(1) is not installed"
  fi

  strip -o "$scratch/verdaline" "$bin"
  pass "size: $(stat -c %s "$bin") bytes as built, $(stat -c %s "$scratch/verdaline") bytes stripped" \
    "($(numfmt --to=iec-i --suffix=B "$(stat -c %s "$scratch/verdaline")"))"
}

# ---- 2. what the Dockerfile copies from the build context --------------------

# The Dockerfile's instructions, one a line: continued lines joined, comment
# lines (parser directives among them) dropped.
instructions() {
  local line joined=""
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^[[:space:]]*# ]] && continue
    if [[ $line == *\\ ]]; then
      joined+="${line%\\} "
      continue
    fi
    joined+=$line
    [[ -n ${joined//[[:space:]]/} ]] && printf '%s\n' "$joined"
    joined=""
  done <Dockerfile
  if [[ -n ${joined//[[:space:]]/} ]]; then printf '%s\n' "$joined"; fi
}

# The arguments of a COPY or ADD, one a line, flags dropped; nothing for a
# copy out of another stage or image (--from=). Takes the exec form
# ["src", ..., "dest"] and the plain form.
copy_args() {
  local rest=$1 w
  local -a words
  read -r -a words <<<"$rest"
  local -a args=()
  for w in "${words[@]}"; do
    case $w in
      --from=*) return ;;
      --*) ;;
      *) args+=("$w") ;;
    esac
  done
  local joined="${args[*]}"
  if [[ $joined == \[* ]]; then
    joined=${joined#[}
    joined=${joined%]}
    IFS=',' read -r -a args <<<"$joined"
    for w in "${args[@]}"; do
      w=${w#"${w%%[![:space:]]*}"}
      w=${w%"${w##*[![:space:]]}"}
      w=${w#\"}
      printf '%s\n' "${w%\"}"
    done
  else
    printf '%s\n' "${args[@]}"
  fi
}

# The .dockerignore pattern that leaves `path` out of the context, if one
# does. Later patterns win, as in Docker, and "!" patterns take paths back
# in. Bash globs stand in for Docker's, whose "*" stops at "/": a pattern can
# only match more here, so a fault is never missed.
ignored_by() {
  local path=${1#./} pattern neg prefix hit=""
  [ -f .dockerignore ] || return 0
  while IFS= read -r pattern || [ -n "$pattern" ]; do
    pattern=${pattern%$'\r'}
    [[ -z ${pattern//[[:space:]]/} || $pattern == \#* ]] && continue
    neg=""
    if [[ $pattern == !* ]]; then
      neg=1
      pattern=${pattern#!}
    fi
    pattern=${pattern#/}
    pattern=${pattern#./}
    pattern=${pattern%/}
    prefix=$path
    while :; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose
      if [[ $prefix == $pattern ]]; then
        if [ -n "$neg" ]; then hit=""; else hit=$pattern; fi
        break
      fi
      [[ $prefix == */* ]] || break
      prefix=${prefix%/*}
    done
  done <.dockerignore
  printf '%s' "$hit"
}

check_copy_source() {
  local op=$1 src=$2 pattern
  case $src in
    http://* | https://* | git@*)
      echo "  skipped: $op $src is fetched, not taken from the context"
      return
      ;;
    \<\<*)
      echo "  skipped: $op of a here-document"
      return
      ;;
  esac
  if [[ $src == *[*?[]* ]]; then
    if compgen -G "$src" >/dev/null; then pass "$op $src matches $(compgen -G "$src" | wc -l) path(s)"; else fail "$op $src matches nothing in the tree"; fi
  elif [ -e "$src" ]; then
    pass "$op $src exists"
  else
    fail "$op $src does not exist in the tree"
    return
  fi
  pattern=$(ignored_by "$src")
  if [ -n "$pattern" ]; then fail "$op $src is left out of the context by .dockerignore pattern '$pattern'"; fi
}

check_dockerfile_sources() {
  echo "== Dockerfile: sources copied from the build context"
  local inst keyword rest n=0
  local -a args
  while IFS= read -r inst; do
    read -r keyword rest <<<"$inst"
    keyword=${keyword^^}
    [[ $keyword == COPY || $keyword == ADD ]] || continue
    mapfile -t args < <(copy_args "$rest")
    if ((${#args[@]} == 0)); then
      echo "  skipped: $keyword $rest (another stage or image)"
      continue
    fi
    if ((${#args[@]} < 2)); then
      fail "$keyword $rest has no destination"
      continue
    fi
    local src
    for src in "${args[@]:0:${#args[@]}-1}"; do
      check_copy_source "$keyword" "$src"
      n=$((n + 1))
    done
  done < <(instructions)
  if ((n == 0)); then fail "the Dockerfile copies nothing from the build context"; fi
}

check_static_build
check_dockerfile_sources

if ((failures)); then
  echo "check_image: $failures check(s) failed"
  exit 1
fi
echo "check_image: every check passed"
