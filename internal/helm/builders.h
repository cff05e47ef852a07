// The step-list builders of the modes, which the plan's builder slots
// hold at start (the mode table in plan.cpp says which mode runs which).
// Each lists the steps of its mode in order; none can fail.
#pragma once

#include "internal/helm/plan.h"
#include "internal/run/settings.h"

namespace verdaline::helm {

/// `Help`.
Steps HelpSteps(const run::Settings& settings);
/// The registry login, one `AddRepo` per repository, `DepUpdate`, `Lint`.
Steps LintSteps(const run::Settings& settings);
/// `InitKube`, the registry login, one `AddRepo` per repository, `DepAction`,
/// `DepUpdate`, the pending-release steps, `SkipUnchanged` with
/// `skip_unchanged`, `Upgrade`, then `Test` unless it is a dry run.
Steps UpgradeSteps(const run::Settings& settings);
/// `InitKube`, `DepUpdate`, `Uninstall`.
Steps UninstallSteps(const run::Settings& settings);
/// The upgrade's steps up to the upgrade itself (`InitKube`, the registry
/// login, one `AddRepo` per repository, `DepAction`, `DepUpdate`), then `Diff`.
Steps DiffSteps(const run::Settings& settings);

}  // namespace verdaline::helm
