/*
 * Sends calls, each a command name with JSON argument text, through the bridge and compares the
 * answers as text. The same call can return an Answer, write its envelope into a string the caller
 * keeps, or reach a callback through a Bridge object. When a call has no immediate result, the
 * fake desktop stores its reply function and the test invokes it later to finish the call. The
 * last tests watch the buffers a Bridge holds: they survive between calls while a profile is
 * active and are released otherwise.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_fakes.hpp"
#include "storage/state.hpp"
#include "support/listed_projects.hpp"

namespace mvd::shell {
namespace {

// Only calls that touch no file: the commands themselves are tested through the dispatcher.
class BridgeTest : public ::testing::Test {
 protected:
  // Declared before context, which is built from it and sees the changes that tests make to it
  // later. Members are constructed in declaration order, so this order must stay.
  AppState state;
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
  FakeDesktop desktop;

  // The object returned by lock() is a temporary that ends with the statement, so it is not held
  // while a later bridge call runs.
  void store_projects(int n) { state.lock()->data.projects = testing::listed_projects(n); }

  // The text the page gets for one call, written into a string of its own.
  std::string envelope_of(std::string_view name, std::string_view args) {
    // Starting from an empty string gives the reference text against which a reused string is
    // compared.
    std::string fresh;
    return envelope_into(name, args, fresh);
  }
  // The same through bridge_call_into and the kept string.
  std::string envelope_into(std::string_view name, std::string_view args, std::string& kept) {
    // The result is the offset in the kept string where the envelope begins, so the text is taken
    // from there to the end. Leftovers of a longer earlier answer would therefore show up in the
    // comparison. The callback does nothing, so a call answered later counts as a failure here.
    std::optional<std::size_t> start =
        bridge_call_into(context, desktop, {"main", true}, name, args, [](commands::Answer) {}, kept);
    EXPECT_TRUE(start) << name;
    return start ? kept.substr(*start) : std::string();
  }

  commands::Answer call(std::string_view name, std::string_view args) {
    // A call without an immediate answer is turned into a refusal with a marker text, so it fails
    // the comparison visibly instead of dereferencing an empty optional.
    std::optional<commands::Answer> answer =
        call_bridge(context, desktop, {"main", true}, name, args, [](commands::Answer) {});
    return answer.value_or(commands::Answer{false, "\"(answered later)\""});
  }
};

TEST_F(BridgeTest, AnswersAndRefusalsAreJson) {
  struct Case {
    std::string_view name, args;
    commands::Answer answer;
  };
  // Both values and errors are JSON text, which is why the error strings carry their own quotes.
  // Names are matched with their case, unknown arguments are ignored, and the arguments must still
  // parse: {"a": is five characters long, hence column 5.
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
  // The answer's text is inserted as it is, since it is JSON already; quoting it again would turn
  // the array into a string.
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
  // Shared by the whole loop, so each answer overwrites the one before it. The list comes first
  // and last, which covers both shrinking and growing back.
  std::string kept;
  for (const Case& c : cases) {
    EXPECT_EQ(envelope_into(c.name, c.args, kept), envelope_of(c.name, c.args)) << c.name << " " << c.args;
  }
}

TEST_F(BridgeTest, KeptStringAfterALargeAnswerHoldsExactlyTheSmallOne) {
  store_projects(2000);
  std::string kept;
  // envelope_into returns a copy, so this text stays intact when the kept string is overwritten
  // below.
  const std::string large = envelope_into("list_projects", "{}", kept);
  // Makes sure the following answers really are written over a much longer one; with a short list
  // the test would prove little.
  ASSERT_GT(large.size(), 100000u);
  EXPECT_EQ(envelope_into("get_lock_timeout", "{}", kept), "{\"ok\":true,\"value\":5}");
  EXPECT_EQ(envelope_into("no_such_command", "{}", kept),
            "{\"ok\":false,\"error\":\"Command no_such_command not found\"}");
}

TEST_F(BridgeTest, CallAnsweredLaterLeavesTheKeptStringEmptyAndRepliesThroughLater) {
  std::string kept = "an earlier answer";
  std::vector<commands::Answer> later;
  std::optional<std::size_t> start =
      bridge_call_into(context, desktop, {"main", true}, "plugin:dialog|open", "{\"options\":{}}",
                       [&later](commands::Answer answer) { later.push_back(answer); }, kept);
  // No offset means the answer is still to come. The old text is cleared as well, so a caller
  // cannot mistake it for the new answer.
  EXPECT_FALSE(start);
  EXPECT_TRUE(kept.empty());
  ASSERT_EQ(desktop.replies.size(), 1u);
  // Plays the part of the desktop finishing the dialog. At this level the callback receives the
  // plain Answer; wrapping it in an envelope is done by the Bridge object tested below.
  desktop.replies[0](commands::Answer{true, "null"});
  EXPECT_EQ(later, (std::vector<commands::Answer>{{true, "null"}}));
}

// The bridge the window answers through: one reply per call, with the envelope's text.
class BridgeObjectTest : public BridgeTest {
 protected:
  // The base class's members are constructed first, so context and desktop exist by the time the
  // bridge is built from them.
  Bridge bridge{context, desktop};
  std::vector<std::string> replies;

  void call_bridge_object(std::string_view name, std::string_view args) {
    // The text is copied into a string inside the callback, because the bridge's buffer may be
    // overwritten or released once the call is over.
    bridge.call({"main", true}, name, args, [this](const char* text) { replies.emplace_back(text); });
  }
};

TEST_F(BridgeObjectTest, RepliesOnceWithTheEnvelopeAtOnceOrLater) {
  call_bridge_object("get_lock_timeout", "{}");
  call_bridge_object("no_such_command", "{}");
  EXPECT_EQ(replies, (std::vector<std::string>{"{\"ok\":true,\"value\":5}",
                                               "{\"ok\":false,\"error\":\"Command no_such_command not found\"}"}));
  replies.clear();
  call_bridge_object("plugin:dialog|open", "{\"options\":{}}");
  // Nothing may be sent before the desktop has answered, otherwise the page would get two replies
  // to one call.
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(desktop.replies.size(), 1u);
  desktop.replies[0](commands::Answer{true, "\"/home/a\""});
  EXPECT_EQ(replies, (std::vector<std::string>{"{\"ok\":true,\"value\":\"/home/a\"}"}));
}

// The memory the answers are written into is kept while a profile is unlocked and let go, the
// answer's text and the project list's scratch alike, by the call that locks: nothing of the
// profile stays behind.
TEST_F(BridgeObjectTest, KeepsItsMemoryWhileUnlockedAndLetsItGoAtALock) {
  store_projects(2000);
  // An active profile id is what makes the bridge treat the state as unlocked; the id itself is
  // arbitrary.
  state.lock()->active_profile_id = "p";
  call_bridge_object("list_projects", "{}");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], envelope_of("list_projects", "{}"));
  EXPECT_GT(bridge.memory().text.capacity(), 100000u);
  EXPECT_GT(bridge.memory().listing.text.capacity(), 100000u);
  // One end per project, 2000 in this list.
  EXPECT_EQ(bridge.memory().listing.ends.size(), 2000u);

  call_bridge_object("get_lock_timeout", "{}");
  // A short answer must not shrink the buffer, or the next large one would have to allocate it
  // again.
  EXPECT_GT(bridge.memory().text.capacity(), 100000u);

  call_bridge_object("lock_app", "{}");
  EXPECT_EQ(replies.back(), "{\"ok\":true,\"value\":null}");
  // Compared with a new string's capacity rather than 0, because a string with a small internal
  // buffer reports a capacity above zero even when it owns no memory. A vector has no such buffer,
  // so its capacity can be checked against 0.
  EXPECT_EQ(bridge.memory().text.capacity(), std::string().capacity());
  EXPECT_EQ(bridge.memory().listing.text.capacity(), std::string().capacity());
  EXPECT_EQ(bridge.memory().listing.ends.capacity(), 0u);
}

// While no profile is unlocked nothing is kept from one call to the next.
TEST_F(BridgeObjectTest, KeepsNothingWhileLocked) {
  // No profile id is set, in contrast to the test above. The full list is still delivered, but
  // both buffers are already released when the call returns.
  store_projects(2000);
  call_bridge_object("list_projects", "{}");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_GT(replies[0].size(), 100000u);
  EXPECT_EQ(bridge.memory().text.capacity(), std::string().capacity());
  EXPECT_EQ(bridge.memory().listing.text.capacity(), std::string().capacity());
}

}  // namespace
}  // namespace mvd::shell
