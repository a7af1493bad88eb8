/*
 * Checks which steps run_application takes, in what order, and with which exit status and error
 * text, by handing it a framework that records each call instead of doing the work. The error and
 * role fields are set before the run and decide where it stops; the recorded names are then
 * compared with a list put together from kOpenSteps, kStartSteps and with(). The last two tests
 * leave run_application aside and check the values in the built context and the reading of version
 * texts.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/startup.hpp"

namespace mvd::shell {
namespace {

// Records the steps the start-up takes, and fails the one it is told to.
class RecordingFramework : public Framework {
 public:
  // Compared as a whole list, so a missing, extra or reordered call fails a test.
  std::vector<std::string> steps;
  // Empty means the step succeeds. Set it before run_application, since open_display reads it
  // during the run.
  std::optional<AppError> build_error;
  std::optional<AppError> ready_error;
  platform::InstanceRole role = platform::InstanceRole::Running;
  std::optional<AppContext> built_with;

  // Returns nothing, so the text on `err` is the one sign of the failure. It is written on each
  // run, which is why the expected error output starts with this line even when the exit is
  // normal.
  void migrate_old_layout(std::ostream& err) override {
    steps.push_back("migrate_old_layout");
    err << "Morvathdeck profile migration failed: IO error: disk on fire\n";
  }
  void create_state() override { steps.push_back("create_state"); }
  Status open_display(const AppContext& context) override {
    steps.push_back("open_display");
    built_with = context;
    // The name is recorded before the error is returned, so a failing step still shows up as the
    // last entry of `steps`.
    if (build_error) return *build_error;
    return {};
  }
  platform::InstanceRole claim_single_instance() override {
    steps.push_back("claim_single_instance");
    return role;
  }
  Status create_main_window(const AppContext&) override {
    steps.push_back("create_main_window");
    if (ready_error) return *ready_error;
    return {};
  }
  void run_event_loop() override { steps.push_back("run_event_loop"); }
  void release_single_instance() override { steps.push_back("release_single_instance"); }
  void backup_on_exit() override { steps.push_back("backup_on_exit"); }
  void clean_up() override { steps.push_back("clean_up"); }
};

// A run whose display cannot be opened ends with exactly this list: no instance has been claimed
// yet.
const std::vector<std::string> kOpenSteps = {"migrate_old_layout", "create_state", "open_display"};
// Runs that end as HandedOver or Unreachable stop here, right after the claim.
const std::vector<std::string> kStartSteps = {"migrate_old_layout", "create_state", "open_display",
                                              "claim_single_instance"};

// Takes the list by value, so the shared constants stay as they are. with(kStartSteps,
// {"create_main_window"}) gives five names, the four start steps and the new one.
std::vector<std::string> with(std::vector<std::string> steps, std::initializer_list<std::string> more) {
  steps.insert(steps.end(), more);
  return steps;
}

TEST(Startup, RunsEveryStepInOrderAndBacksUpLastBeforeCleanUp) {
  RecordingFramework framework;
  std::ostringstream err;
  EXPECT_EQ(run_application(framework, embedded_assets(), err), kExitNormal);
  // The instance is released before the exit backup starts, and the clean-up comes after both.
  EXPECT_EQ(framework.steps, with(kStartSteps, {"create_main_window", "run_event_loop", "release_single_instance",
                                                "backup_on_exit", "clean_up"}));
  // A failed migration is reported and the start-up goes on.
  EXPECT_EQ(err.str(), "Morvathdeck profile migration failed: IO error: disk on fire\n");
}

TEST(Startup, FailuresEndWithTheirTextAndStatus) {
  struct Case {
    std::string name;
    std::optional<AppError> build_error, ready_error;
    platform::InstanceRole role;
    int status;
    // The full expected list, with the failing step as its last entry.
    std::vector<std::string> steps;
    // What follows the migration line in the error output; empty when the run adds nothing to it.
    std::string text;
  };
  // The last two cases take the same steps and print the same text, so the exit status alone tells
  // them apart: handing over counts as a normal end, an unreachable instance as a failed start.
  const Case cases[] = {
      {"build fails", AppError::message("cannot open display: :99"), std::nullopt, platform::InstanceRole::Running,
       kExitStartupFailure, kOpenSteps, "error while building Morvathdeck: cannot open display: :99\n"},
      {"window fails", std::nullopt, AppError::message("no web view"), platform::InstanceRole::Running,
       kExitStartupFailure, with(kStartSteps, {"create_main_window"}), "Failed to setup app: no web view\n"},
      {"second start hands over", std::nullopt, std::nullopt, platform::InstanceRole::HandedOver, kExitNormal,
       kStartSteps, ""},
      // Another start runs on the same data and cannot be told: no window on it here.
      {"second start cannot reach the running one", std::nullopt, std::nullopt, platform::InstanceRole::Unreachable,
       kExitStartupFailure, kStartSteps, ""},
  };
  for (const Case& c : cases) {
    // A new framework for each case, because `steps` only grows.
    RecordingFramework framework;
    framework.build_error = c.build_error;
    framework.ready_error = c.ready_error;
    framework.role = c.role;
    std::ostringstream err;
    EXPECT_EQ(run_application(framework, embedded_assets(), err), c.status) << c.name;
    // Nothing after a failure runs: no loop, and no exit backup.
    EXPECT_EQ(framework.steps, c.steps) << c.name;
    EXPECT_EQ(err.str(), "Morvathdeck profile migration failed: IO error: disk on fire\n" + c.text) << c.name;
  }
}

// What deletions that a kill or a failure cut short left is finished by the start that goes on to
// run, before its window; a second start that hands over or cannot run leaves it to the running one.
TEST(Startup, OnlyTheStartThatRunsFinishesCutShortDeletions) {
  // RecordingFramework does not override this step and can still be created, so Framework has a
  // body of its own for it. The step is therefore recorded in this test alone, and the lists of
  // the other tests need no entry for it.
  struct FinishingFramework : RecordingFramework {
    void finish_interrupted_deletions() override { steps.push_back("finish_interrupted_deletions"); }
  };
  const std::vector<std::string> opened = {"create_main_window", "run_event_loop", "release_single_instance",
                                           "backup_on_exit", "clean_up"};
  // Ordinary must take the same path as Running, up to the normal exit.
  for (platform::InstanceRole role : {platform::InstanceRole::Running, platform::InstanceRole::Ordinary}) {
    FinishingFramework framework;
    framework.role = role;
    std::ostringstream err;
    EXPECT_EQ(run_application(framework, embedded_assets(), err), kExitNormal);
    std::vector<std::string> expected = with(kStartSteps, {"finish_interrupted_deletions"});
    // with() takes a braced list, so the vector `opened` is appended by hand. The finishing step
    // lands between claim_single_instance and create_main_window.
    expected.insert(expected.end(), opened.begin(), opened.end());
    EXPECT_EQ(framework.steps, expected);
  }
  for (platform::InstanceRole role : {platform::InstanceRole::HandedOver, platform::InstanceRole::Unreachable}) {
    FinishingFramework framework;
    framework.role = role;
    std::ostringstream err;
    (void)run_application(framework, embedded_assets(), err);
    // The exit status is dropped above because the table of cases already checks it for both
    // roles.
    EXPECT_EQ(framework.steps, kStartSteps);
  }
}

TEST(Startup, TheContextCarriesTheFixedConfiguration) {
  Result<AppContext> context = build_context_on_thread(embedded_assets());
  // Stops the test here on failure, since the lines below read through the result.
  ASSERT_TRUE(context);
  EXPECT_EQ(context->package.name, "Morvathdeck");
  EXPECT_EQ(context->package.version, (SemVer{1, 3, 0, "", ""}));
  EXPECT_EQ(context->package.authors, "Tollwain Enterprises");
  EXPECT_EQ(context->package.description, "Morvathdeck - Claude Code Session Manager");
  EXPECT_EQ(context->package.package_name, "morvathdeck");
  EXPECT_EQ(context->identifier, "com.tollwain.morvathdeck");
  const WindowConfig& window = context->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Morvathdeck");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(960, 640));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(760, 480));
  EXPECT_TRUE(window.center && window.resizable && window.visible && window.focus && window.decorations);
  EXPECT_EQ(window.background.red, 0x0B);
  EXPECT_EQ(window.background.green, 0x0E);
  EXPECT_EQ(window.background.blue, 0x14);
  EXPECT_EQ(window.background.alpha, 0xFF);
  EXPECT_TRUE(window.drag_drop_enabled);
  EXPECT_FALSE(window.zoom_hotkeys_enabled);
  EXPECT_EQ(context->content_security_policy, "default-src 'self'; style-src 'self' 'unsafe-inline'");
  // Compares addresses, not contents: the context must refer to the same entries as
  // embedded_assets(), and a copy of them would fail.
  EXPECT_EQ(context->assets.entries.data(), embedded_assets().entries.data());
}

TEST(Startup, SemanticVersionsRead) {
  EXPECT_EQ(*parse_semver("1.3.0"), (SemVer{1, 3, 0, "", ""}));
  // The text between '-' and '+' becomes the fourth field, "rc.1", and the text after '+' the
  // fifth, "b5".
  EXPECT_EQ(*parse_semver("10.0.2-rc.1+b5"), (SemVer{10, 0, 2, "rc.1", "b5"}));
  // Refused are too few or too many numbers, a leading zero, a letter in place of a number,
  // nothing after '-' or '+', and an empty part between two dots.
  for (std::string_view bad : {"", "1.3", "1.3.0.0", "01.3.0", "1.x.0", "1.3.0-", "1.3.0+", "1.3.0-a..b"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace mvd::shell
