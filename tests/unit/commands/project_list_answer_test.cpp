// list_projects writes its answer straight from the stored projects: the text is the command form
// of the sorted copy, whatever the size of the answer before it (its string is sized from that),
// whether in a string of its own or after what a kept string holds.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/projects.hpp"
#include "json/value.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/state.hpp"
#include "support/listed_projects.hpp"

namespace mvd::commands {
namespace {

using testing::listed_projects;

TEST(ProjectListAnswer, IsTheCommandFormOfTheSortedCopyAtEverySize) {
  AppState state;
  Context context{state, platform::system_clock(), platform::system_random(), platform::process_environment()};
  const json::Value none = json::Value::object();
  // Growing, shrinking, growing far past the last answer.
  for (int n : {0, 1, 50, 2000, 10, 5000}) {
    state.lock()->data.projects = listed_projects(n);
    auto answer = invoke_dispatcher(context, "list_projects", none);
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->json, serialize_projects(list_projects(state), JsonForm::Command)) << n;
  }
}

TEST(ProjectListAnswer, IntoAKeptStringIsTheSameTextAfterWhatItHeld) {
  AppState state;
  Context context{state, platform::system_clock(), platform::system_random(), platform::process_environment()};
  const json::Value none = json::Value::object();
  std::string kept;
  // 7000 after 5000 grows the kept string by less than double.
  for (int n : {0, 1, 50, 2000, 10, 5000, 3, 7000}) {
    state.lock()->data.projects = listed_projects(n);
    kept.assign("front", 5);
    std::optional<bool> ok = invoke_dispatcher_into(context, "list_projects", none, kept);
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(kept, "front" + serialize_projects(list_projects(state), JsonForm::Command)) << n;
  }
}

TEST(ProjectListAnswer, StatesInTwoThreadsEachListTheirOwn) {
  struct Run {
    AppState state;
    Context context{state, platform::system_clock(), platform::system_random(), platform::process_environment()};
    std::string expected;
    int mismatches = 0;
  };
  Run runs[2];
  for (int r = 0; r < 2; ++r) {
    runs[r].state.lock()->data.projects = listed_projects(r == 0 ? 300 : 700);
    runs[r].expected = serialize_projects(list_projects(runs[r].state), JsonForm::Command);
  }
  auto list_often = [](Run& run) {
    const json::Value none = json::Value::object();
    for (int i = 0; i < 30; ++i) {
      auto answer = invoke_dispatcher(run.context, "list_projects", none);
      if (!answer || answer->json != run.expected) ++run.mismatches;
    }
  };
  std::thread other(list_often, std::ref(runs[1]));
  list_often(runs[0]);
  other.join();
  EXPECT_EQ(runs[0].mismatches, 0);
  EXPECT_EQ(runs[1].mismatches, 0);
}

}  // namespace
}  // namespace mvd::commands
