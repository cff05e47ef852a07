// How much a new program can be given. The kernel passes a program its
// argument and environment strings, with a pointer to each, in a limited
// part of its stack; execve fails with "argument list too long" past it.
// Knowing the bound lets the plugin say what made a command too large before
// it tries to start it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace verdaline::base {

/// The most bytes of strings and pointers execve takes for a program's
/// arguments and environment together, as the kernel reckons it from the
/// stack limit: a quarter of it, at least 128 KiB, at most 6 MiB (2 MiB with
/// the usual 8 MiB limit).
size_t ArgumentSpace();

/// The bytes `strings`, an environ-style list ending in nullptr, take in a
/// new program: each string with its NUL, and its pointer.
size_t StringsBytes(char* const* strings);

/// The same for a list of strings.
size_t StringsBytes(const std::vector<std::string>& strings);

}  // namespace verdaline::base
