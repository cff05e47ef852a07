// The step-list builders of the modes, which the plan's builder slots
// hold at start (the mode table in plan.cpp says which mode runs which).
// Each lists the steps of its mode in order; none can fail.
#pragma once

#include "internal/env/config.h"
#include "internal/helm/plan.h"

namespace verdaline::helm {

/// `Help`.
Steps HelpSteps(const env::Config& cfg);
/// The registry login, one `AddRepo` per repository, `DepUpdate`, `Lint`.
Steps LintSteps(const env::Config& cfg);
/// `InitKube`, the registry login, one `AddRepo` per repository, `DepAction`,
/// `DepUpdate`, `Upgrade`, then `Test` unless it is a dry run.
Steps UpgradeSteps(const env::Config& cfg);
/// `InitKube`, `DepUpdate`, `Uninstall`.
Steps UninstallSteps(const env::Config& cfg);
/// The upgrade's steps up to the upgrade itself (`InitKube`, the registry
/// login, one `AddRepo` per repository, `DepAction`, `DepUpdate`), then `Diff`.
Steps DiffSteps(const env::Config& cfg);

}  // namespace verdaline::helm
