#include <gtest/gtest.h>

#include <string>

#include "platform/services.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_fakes.hpp"
#include "state.hpp"

namespace mvd::shell {
namespace {

// Only calls that touch no file: the commands themselves are tested through the dispatcher.
class BridgeTest : public ::testing::Test {
 protected:
  AppState state;
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
  FakeDesktop desktop;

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

}  // namespace
}  // namespace mvd::shell
