// Cutting a setting's text into command-line words the way a POSIX shell cuts
// the words of a simple command, and nothing more: blanks (space, tab,
// newline) separate words; a backslash keeps the next character as it is
// (a backslash before a newline joins the lines); single quotes keep
// everything up to the next single quote; double quotes keep everything up
// to the next unescaped double quote, where a backslash escapes only $, `, ",
// \ and newline and stays in front of anything else. Nothing is expanded:
// $NAME, $(...), `...`, ~ and globs stay as written, and #, ;, |, &, <, >,
// ( and ) are ordinary characters. An unclosed quote, or a backslash with
// nothing after it, is a failure.
//
// Written by hand: wordexp(3), the only splitter in the C library, also
// expands variables, commands and globs, and no Debian library splits exactly
// this way without expanding anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"

namespace verdaline::env {

/// The words of `text`; "" and blanks only give none, '' gives one empty word.
base::Result<std::vector<std::string>> ShellWords(std::string_view text);

}  // namespace verdaline::env
