#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_fakes.hpp"
#include "state.hpp"
#include "support/listed_projects.hpp"

namespace mvd::shell {
namespace {

// Only calls that touch no file: the commands themselves are tested through the dispatcher.
class BridgeTest : public ::testing::Test {
 protected:
  AppState state;
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
  FakeDesktop desktop;

  void store_projects(int n) { state.lock()->data.projects = testing::listed_projects(n); }

  // The text the page gets, made as bridge_call and bridge_envelope make it.
  std::string envelope_of(std::string_view name, std::string_view args) {
    std::optional<BridgeAnswer> answer = bridge_call(context, desktop, {"main", true}, name, args, [](BridgeAnswer) {});
    EXPECT_TRUE(answer) << name;
    return answer ? bridge_envelope(*answer) : std::string();
  }
  // The same through bridge_call_into and the kept string.
  std::string envelope_into(std::string_view name, std::string_view args, std::string& kept) {
    std::optional<std::size_t> start =
        bridge_call_into(context, desktop, {"main", true}, name, args, [](BridgeAnswer) {}, kept);
    EXPECT_TRUE(start) << name;
    return start ? kept.substr(*start) : std::string();
  }

  BridgeAnswer call(std::string_view name, std::string_view args) {
    std::optional<BridgeAnswer> answer = bridge_call(context, desktop, {"main", true}, name, args, [](BridgeAnswer) {});
    return answer.value_or(BridgeAnswer{false, "\"(answered later)\""});
  }
};

TEST_F(BridgeTest, AnswersAndRefusalsAreJson) {
  struct Case {
    std::string_view name, args;
    BridgeAnswer answer;
  };
  const Case cases[] = {
      {"get_lock_timeout", "{}", {true, "5"}},
      {"has_pin", "{\"ignored\":[1,2]}", {true, "false"}},
      {"no_such_command", "{}", {false, "\"Command no_such_command not found\""}},
      {"List_Profiles", "{}", {false, "\"Command List_Profiles not found\""}},
      {"plugin:window|set_title", "{\"title\":\"x\"}",
       {false, "\"Command plugin:window|set_title not allowed by ACL\""}},
      {"plugin:opener|open_path", "{}", {false, "\"Command plugin:opener|open_path not allowed by ACL\""}},
      {"set_lock_timeout", "{}",
       {false,
        "\"invalid args `minutes` for command `set_lock_timeout`: command set_lock_timeout missing required key "
        "minutes\""}},
      {"has_pin", "{\"a\":", {false, "\"invalid args for command `has_pin`: EOF while parsing a value at line 1 column 5\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
  }
}

TEST_F(BridgeTest, EnvelopeCarriesTheValueOrTheText) {
  EXPECT_EQ(bridge_envelope({true, "[{\"id\":\"a\"}]"}), "{\"ok\":true,\"value\":[{\"id\":\"a\"}]}");
  EXPECT_EQ(bridge_envelope({true, "null"}), "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(bridge_envelope({false, "\"Incorrect PIN\""}), "{\"ok\":false,\"error\":\"Incorrect PIN\"}");
}

TEST_F(BridgeTest, AnswerIntoAKeptStringIsTheEnvelopeOfTheAnswer) {
  store_projects(2000);
  struct Case {
    std::string_view name, args;
  };
  // A large answer first, so that every later one is written over a longer text.
  const Case cases[] = {
      {"list_projects", "{}"},
      {"get_lock_timeout", "{}"},
      {"set_lock_timeout", "{}"},
      {"has_pin", "{\"a\":"},
      {"no_such_command", "{}"},
      {"plugin:window|set_title", "{\"title\":\"x\"}"},
      {"plugin:opener|open_url", "{\"url\":\"https://example.com/\"}"},
      {"plugin:path|resolve_directory", "{}"},
      {"list_projects", "{}"},
  };
  std::string kept;
  for (const Case& c : cases) {
    EXPECT_EQ(envelope_into(c.name, c.args, kept), envelope_of(c.name, c.args)) << c.name << " " << c.args;
  }
}

TEST_F(BridgeTest, KeptStringAfterALargeAnswerHoldsExactlyTheSmallOne) {
  store_projects(2000);
  std::string kept;
  const std::string large = envelope_into("list_projects", "{}", kept);
  ASSERT_GT(large.size(), 100000u);
  EXPECT_EQ(envelope_into("get_lock_timeout", "{}", kept), "{\"ok\":true,\"value\":5}");
  EXPECT_EQ(envelope_into("no_such_command", "{}", kept),
            "{\"ok\":false,\"error\":\"Command no_such_command not found\"}");
}

TEST_F(BridgeTest, CallAnsweredLaterLeavesTheKeptStringEmptyAndRepliesThroughLater) {
  std::string kept = "an earlier answer";
  std::vector<BridgeAnswer> later;
  std::optional<std::size_t> start =
      bridge_call_into(context, desktop, {"main", true}, "plugin:dialog|open", "{\"options\":{}}",
                       [&later](BridgeAnswer answer) { later.push_back(answer); }, kept);
  EXPECT_FALSE(start);
  EXPECT_TRUE(kept.empty());
  ASSERT_EQ(desktop.replies.size(), 1u);
  desktop.replies[0](BridgeAnswer{true, "null"});
  EXPECT_EQ(later, (std::vector<BridgeAnswer>{{true, "null"}}));
}

}  // namespace
}  // namespace mvd::shell
