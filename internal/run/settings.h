// The settings record a step was built from. A step keeps the whole record
// and reads the settings it uses where it uses them, so a new setting needs no
// member and no copy of its own in the step. The steps of one plan share one
// read-only record, so a plan with many steps holds the settings once.
#pragma once

#include <memory>

#include "internal/env/config.h"

namespace verdaline::run {

/// A shared, read-only settings record.
class Settings {
 public:
  /// Shares a copy of `cfg`; implicit, so that a step can be built from a record.
  Settings(const env::Config& cfg)
      : record_(std::make_shared<const env::Config>(cfg)) {}
  /// Shares `cfg` itself, moved in.
  Settings(env::Config&& cfg)
      : record_(std::make_shared<const env::Config>(std::move(cfg))) {}

  const env::Config& operator*() const { return *record_; }
  const env::Config* operator->() const { return record_.get(); }

 private:
  std::shared_ptr<const env::Config> record_;
};

}  // namespace verdaline::run
