// A helm argument list built option by option, each option added with the
// setting it comes from, so that one function can build both the command that
// does something and a dry run of it: the list takes every option, or only
// those of the settings whose rows in the settings table say kShapesManifest.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/env/config.h"
#include "internal/env/decode.h"

namespace verdaline::helmcli {

/// An argument list that takes every option, or only the manifest-shaping ones.
class OptionList {
 public:
  /// Which options a list takes.
  enum class Takes {
    every,            ///< every option added
    manifestShaping,  ///< only those of the settings marked kShapesManifest
  };

  /// A list that starts with `words`, the command's own.
  OptionList(std::vector<std::string> words, Takes takes) : args_(std::move(words)), takes_(takes) {}

  /// Appends `words`, the option of `setting`, if the list takes that setting's options.
  void Add(const env::Field<env::Config>::Member& setting, const std::vector<std::string>& words);

  /// The arguments, in the order they were added.
  std::vector<std::string> Take() && { return std::move(args_); }

 private:
  std::vector<std::string> args_;
  Takes takes_;
};

}  // namespace verdaline::helmcli
