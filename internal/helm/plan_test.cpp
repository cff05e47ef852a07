#include "internal/helm/plan.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::helm {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

TEST(ChosenModeTest, NamesTheRowDetermineStepsChooses) {
  env::Config cfg;
  EXPECT_EQ(ChosenMode(cfg), "help");
  cfg.DroneEvent = "pull_request_closed";
  EXPECT_EQ(ChosenMode(cfg), "lint");
  cfg.Command = "delete";
  EXPECT_EQ(ChosenMode(cfg), "uninstall") << "the mode's name, not the older one given";
}

TEST(DetermineStepsTest, ModeWinsThenEventThenHelp) {
  struct Case {
    std::string mode, event;
    Slot want;
  } cases[] = {
      {"upgrade", "", Slot::upgrade},       {"delete", "", Slot::uninstall},
      {"uninstall", "push", Slot::uninstall}, {"lint", "delete", Slot::lint},
      {"help", "push", Slot::help},         {"Upgrade", "push", Slot::upgrade},
      {"Upgrade", "", Slot::help},          {"", "push", Slot::upgrade},
      {"", "tag", Slot::upgrade},           {"", "deployment", Slot::upgrade},
      {"", "pull_request", Slot::upgrade},  {"", "promote", Slot::upgrade},
      {"", "rollback", Slot::upgrade},      {"", "delete", Slot::uninstall},
      {"", "cron", Slot::help},             {"", "", Slot::help},
      {" lint", "Push", Slot::help},        {"deploy", "custom", Slot::help},
      {"diff", "push", Slot::diff},         {"Diff", "pull_request", Slot::upgrade},
      // Woodpecker's events for a closed pull request and for one whose
      // title or labels changed deploy nothing, unless the mode says so.
      {"", "pull_request_closed", Slot::lint}, {"", "pull_request_metadata", Slot::lint},
      {"uninstall", "pull_request_closed", Slot::uninstall}, {"", "Pull_request_closed", Slot::help},
      {"", "release", Slot::help},          {"", "manual", Slot::help},
  };
  for (const auto& c : cases) {
    env::Config cfg;
    cfg.Command = c.mode;
    cfg.DroneEvent = c.event;
    EXPECT_EQ(determineSteps(cfg), c.want) << "mode '" << c.mode << "' event '" << c.event << "'";
  }
}

// Each builder slot holds a stand-in that records the slot's name; the mode
// table is then read through NewPlan and determineSteps only.
class ModeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {help, lint, upgrade, uninstall, diff};
    for (auto [slot, label] : {std::pair{&help, "help"}, {&lint, "lint"}, {&upgrade, "upgrade"},
                               {&uninstall, "uninstall"}, {&diff, "diff"}}) {
      *slot = [this, label = std::string(label)](const run::Settings&) {
        ran_ = label;
        return Steps();
      };
    }
  }
  void TearDown() override { std::tie(help, lint, upgrade, uninstall, diff) = saved_; }

  // Plans a run and says which slot's builder ran, and what the run warned.
  std::pair<std::string, std::string> Run(std::string_view mode, std::string_view event) {
    base::StringOutput err;
    env::Config cfg;
    cfg.Stderr = &err;
    cfg.Command = mode;
    cfg.DroneEvent = event;
    ran_.clear();
    EXPECT_TRUE(NewPlan(cfg).ok());
    return {ran_, err.str()};
  }

  std::tuple<Builder, Builder, Builder, Builder, Builder> saved_;
  std::string ran_;
};

TEST_F(ModeTableTest, EachRowsNamesAndEventsRunItsBuilder) {
  for (const Mode& row : Modes()) {
    std::vector<std::string_view> names(row.olderNames.begin(), row.olderNames.end());
    names.push_back(row.name);
    for (std::string_view name : names) {
      EXPECT_EQ(Run(name, "cron"), std::pair(std::string(row.name), std::string())) << "mode " << name;
    }
    for (std::string_view event : row.events) {
      EXPECT_EQ(Run("", event), std::pair(std::string(row.name), std::string())) << "event " << event;
      env::Config cfg;
      cfg.DroneEvent = event;
      EXPECT_EQ(determineSteps(cfg), row.slot) << "event " << event;
      EXPECT_EQ(Run("Bogus", event).first, row.name) << "event " << event;
    }
    if (row.otherwise) {
      EXPECT_EQ(Run("", "cron").first, row.name);
      EXPECT_EQ(Run("", "").first, row.name);
    }
  }
}

TEST_F(ModeTableTest, TheWarningListsEveryRowsNames) {
  std::vector<std::string_view> all;
  for (const Mode& row : Modes()) {
    all.insert(all.end(), row.olderNames.begin(), row.olderNames.end());
    all.push_back(row.name);
  }
  std::string warning = Run("Bogus", "cron").second;
  const std::string_view head = "Warning: mode 'Bogus' is none of ", tail = "; build event 'cron' chose help\n";
  ASSERT_TRUE(warning.starts_with(head) && warning.ends_with(tail)) << warning;
  std::string_view list = std::string_view(warning).substr(head.size(), warning.size() - head.size() - tail.size());
  std::vector<std::string_view> listed;
  for (size_t at = 0; at <= list.size();) {
    size_t comma = std::min(list.find(", ", at), list.size());
    listed.push_back(list.substr(at, comma - at));
    at = comma + 2;
  }
  EXPECT_THAT(listed, UnorderedElementsAreArray(all));
}

// What a new row could get wrong: a name, event or slot that another row
// already has, an empty one (an unset setting would choose it), or no row or
// two rows for everything else.
TEST(ModeTable, NamesEventsAndSlotsAreEachOnOneRow) {
  std::set<std::string_view> names, events;
  std::set<Slot> slots;
  int otherwise = 0;
  for (const Mode& row : Modes()) {
    std::vector<std::string_view> rowNames(row.olderNames.begin(), row.olderNames.end());
    rowNames.push_back(row.name);
    for (std::string_view name : rowNames) {
      EXPECT_FALSE(name.empty());
      EXPECT_TRUE(names.insert(name).second) << "mode " << name << " is on two rows";
    }
    for (std::string_view event : row.events) {
      EXPECT_FALSE(event.empty());
      EXPECT_TRUE(events.insert(event).second) << "event " << event << " is on two rows";
    }
    EXPECT_TRUE(slots.insert(row.slot).second) << "mode " << row.name << " shares its slot";
    EXPECT_NE(row.builder, nullptr);
    otherwise += row.otherwise ? 1 : 0;
  }
  EXPECT_EQ(otherwise, 1);
}

// A step that records its calls and fails where told to.
class FakeStep : public run::Step {
 public:
  FakeStep(std::string name, std::vector<std::string>* log, bool failPrepare, bool failExecute, bool endsRun)
      : name_(std::move(name)), log_(log), failPrepare_(failPrepare), failExecute_(failExecute), endsRun_(endsRun) {}
  base::Status Prepare() override {
    log_->push_back(name_ + ".Prepare");
    return failPrepare_ ? base::Status::Error("chart is required") : base::Status();
  }
  base::Status Execute() override {
    log_->push_back(name_ + ".Execute");
    return failExecute_ ? base::Status::Error("exit status 1") : base::Status();
  }
  std::string_view Name() const override { return name_; }
  bool EndsRun() const override { return endsRun_; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool failPrepare_, failExecute_, endsRun_;
};

// Puts stand-in builders into all four slots and restores them afterwards.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {help, lint, upgrade, uninstall};
    for (Builder* slot : {&help, &lint, &upgrade, &uninstall}) {
      std::string label = slot == &help ? "help" : slot == &lint ? "lint" : slot == &upgrade ? "upgrade" : "uninstall";
      *slot = [this, label](const run::Settings&) {
        chosen_ = label;
        Steps steps;
        for (size_t i = 0; i < 3; ++i) {
          steps.push_back(std::make_unique<FakeStep>("*run.S" + std::to_string(i), &log_,
                                                     i == failPrepareAt_, i == failExecuteAt_, i == endsRunAt_));
        }
        return steps;
      };
    }
    cfg_.Stderr = &err_;
  }
  void TearDown() override { std::tie(help, lint, upgrade, uninstall) = saved_; }

  std::tuple<Builder, Builder, Builder, Builder> saved_;
  env::Config cfg_;
  base::StringOutput err_;
  std::vector<std::string> log_;
  std::string chosen_;
  size_t failPrepareAt_ = 99, failExecuteAt_ = 99, endsRunAt_ = 99;
};

// All three `Prepare` calls must come before the first `Execute`; a plan that prepared and
// executed step by step would give a different log.
TEST_F(PlanTest, PreparesAllThenExecutesAllWithTraces) {
  cfg_.Debug = true;
  cfg_.Command = "lint";
  auto plan = NewPlan(cfg_);
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(plan->Execute().ok());
  EXPECT_EQ(chosen_, "lint");
  EXPECT_THAT(log_, ElementsAre("*run.S0.Prepare", "*run.S1.Prepare", "*run.S2.Prepare",
                                "*run.S0.Execute", "*run.S1.Execute", "*run.S2.Execute"));
  EXPECT_EQ(err_.str(),
            "calling *run.S0.Prepare (step 0)\ncalling *run.S1.Prepare (step 1)\n"
            "calling *run.S2.Prepare (step 2)\ncalling *run.S0.Execute (step 0)\n"
            "calling *run.S1.Execute (step 1)\ncalling *run.S2.Execute (step 2)\n");
}

TEST_F(PlanTest, NoTracesWithoutDebug) {
  auto plan = NewPlan(cfg_);
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(plan->Execute().ok());
  // Neither mode nor event is set here, so the choice falls to help.
  EXPECT_EQ(chosen_, "help");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(PlanTest, PrepareFailureStopsBeforeAnyExecute) {
  failPrepareAt_ = 1;
  auto plan = NewPlan(cfg_);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.status().message(), "while preparing *run.S1 step: chart is required");
  // The wrapped error keeps the step's own error as its cause, without the prefix.
  ASSERT_NE(plan.status().cause(), nullptr);
  EXPECT_EQ(plan.status().cause()->message(), "chart is required");
  // S2 is missing because the pass ended at S1, and no `Execute` entry follows.
  EXPECT_THAT(log_, ElementsAre("*run.S0.Prepare", "*run.S1.Prepare"));
}

TEST_F(PlanTest, ExecuteFailureStopsThePass) {
  failExecuteAt_ = 1;
  auto plan = NewPlan(cfg_);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->Execute().message(), "while executing *run.S1 step: exit status 1");
  // As S1 is the last entry, S2 was never executed.
  EXPECT_EQ(log_.back(), "*run.S1.Execute");
}

TEST_F(PlanTest, AStepThatCompletesTheRunEndsThePassWithSuccess) {
  endsRunAt_ = 1;
  auto plan = NewPlan(cfg_);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->Execute().ok());
  EXPECT_THAT(log_, ElementsAre("*run.S0.Prepare", "*run.S1.Prepare", "*run.S2.Prepare", "*run.S0.Execute",
                                "*run.S1.Execute"));
  EXPECT_EQ(plan->ExitStatus(), 0);
}

TEST_F(PlanTest, AModeThatNamesNoneIsWarnedAbout) {
  struct Case {
    std::string mode, event, chosen, warning;
  } cases[] = {
      {"Lint", "push", "upgrade",
       "Warning: mode 'Lint' is none of upgrade, delete, uninstall, lint, help, diff; build event 'push' chose upgrade\n"},
      {"deploy", "", "help",
       "Warning: mode 'deploy' is none of upgrade, delete, uninstall, lint, help, diff; build event '' chose help\n"},
      {" lint", "delete", "uninstall",
       "Warning: mode ' lint' is none of upgrade, delete, uninstall, lint, help, diff; build event 'delete' chose "
       "uninstall\n"},
      {"", "push", "upgrade", ""},
      {"delete", "push", "uninstall", ""},
  };
  for (const Case& c : cases) {
    // A fresh buffer for each case, so the comparison covers the text of one `NewPlan` call. The
    // last two cases expect none at all.
    base::StringOutput err;
    cfg_.Stderr = &err;
    cfg_.Command = c.mode;
    cfg_.DroneEvent = c.event;
    ASSERT_TRUE(NewPlan(cfg_).ok());
    EXPECT_EQ(chosen_, c.chosen);
    EXPECT_EQ(err.str(), c.warning);
  }
}

TEST_F(PlanTest, ConflictingDependencySettingsFailInEveryMode) {
  cfg_.UpdateDependencies = true;
  cfg_.DependenciesAction = "build";
  cfg_.Command = "help";
  auto plan = NewPlan(cfg_);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.status().message(),
            "update_dependencies is deprecated and cannot be provided together with dependencies_action");
  // The conflict was reported before any builder was called, although the help mode lists no
  // dependency step.
  EXPECT_EQ(chosen_, "");
  // Clearing one of the two settings is enough to make the same record acceptable.
  cfg_.DependenciesAction = "";
  EXPECT_TRUE(NewPlan(cfg_).ok());
}

}  // namespace
}  // namespace verdaline::helm
