/*
 * Checks which callers may use which framework commands, first on the permission table itself and
 * then through the bridge. The table tests pair names with callers and ask `allowed` directly, so
 * a failure there lies in the table or its matching. The bridge tests send whole calls through
 * `call_bridge` with a fake desktop, which shows that a refusal comes back as an answer and leaves
 * no trace on the desktop. Names without the `plugin:` prefix take another route there, on which
 * the caller is not checked against the table.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/services.hpp"
#include "shell/bridge.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_fakes.hpp"
#include "storage/state.hpp"

namespace mvd::shell {
namespace {

// The one caller the table grants anything to: the window label and whether the page is the
// program's own. Cases that change either part expect a refusal.
const permissions::Caller kMain{"main", true};

// Cuts out the part between the prefix and the bar: "plugin:dialog|open" loses 7 characters, the
// bar is then at 6, and "dialog" is left. Without a bar the whole rest is returned. The name must
// have at least the prefix's length, since `substr` throws when it starts past the end.
std::string plugin_of(std::string_view name) {
  std::string_view rest = name.substr(std::string_view("plugin:").size());
  return std::string(rest.substr(0, rest.find('|')));
}

TEST(Permissions, TheTableHoldsExactlyTheDefaultSets) {
  auto table = permissions::allowed_commands();
  // Fatal, unlike the checks below: with another size the per-plugin counts could not match
  // either. The expected counts add up to the same 95, so a command added to the table changes
  // both places.
  ASSERT_EQ(table.size(), 95u);
  std::map<std::string, int> per_plugin;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less between neighbours is enough for the whole table, because the order is
      // transitive; an equal pair fails as well, which rules out duplicates.
      EXPECT_LT(table[i - 1].name, table[i].name);  // ordered, each name once
    }
    EXPECT_TRUE(table[i].name.starts_with("plugin:")) << table[i].name;
    ++per_plugin[plugin_of(table[i].name)];
    EXPECT_TRUE(permissions::allowed(table[i].name, kMain)) << table[i].name;
    // Only the window "main", only its own pages.
    EXPECT_FALSE(permissions::allowed(table[i].name, {"other", true})) << table[i].name;
    EXPECT_FALSE(permissions::allowed(table[i].name, {"main", false})) << table[i].name;
    // The window label is compared with its letter case, so "Main" is a different window.
    EXPECT_FALSE(permissions::allowed(table[i].name, {"Main", true})) << table[i].name;
  }
  const std::map<std::string, int> expected = {{"app", 7},  {"dialog", 5},    {"event", 4}, {"image", 5},
                                               {"menu", 22}, {"opener", 2},   {"path", 8},  {"resources", 1},
                                               {"tray", 11}, {"webview", 4}, {"window", 26}};
  EXPECT_EQ(per_plugin, expected);
  // Named one by one because the counts above would not notice one command swapped for another of
  // the same plug-in.
  for (std::string_view used : {"plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
                                "plugin:path|resolve_directory", "plugin:opener|reveal_item_in_dir",
                                "plugin:dialog|message", "plugin:dialog|confirm", "plugin:window|title",
                                "plugin:window|is_minimized", "plugin:app|version", "plugin:menu|set_as_app_menu"}) {
    EXPECT_TRUE(permissions::allowed(used, kMain)) << used;
  }
}

// What the default sets leave out, and names no plug-in has or that differ from a granted one in
// any way: all refused.
TEST(Permissions, EverythingElseIsRefused) {
  const char* refused[] = {
      "plugin:window|set_title", "plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_focus",
      "plugin:window|set_fullscreen", "plugin:window|set_always_on_top", "plugin:window|set_icon",
      "plugin:window|center", "plugin:window|close", "plugin:window|create", "plugin:window|destroy",
      "plugin:window|hide", "plugin:window|show", "plugin:window|maximize", "plugin:window|minimize",
      "plugin:window|unmaximize", "plugin:window|unminimize", "plugin:window|toggle_maximize",
      "plugin:window|start_dragging", "plugin:window|start_resize_dragging", "plugin:window|request_user_attention",
      "plugin:webview|create_webview", "plugin:webview|create_webview_window", "plugin:webview|webview_close",
      "plugin:webview|webview_hide", "plugin:webview|webview_show", "plugin:webview|print", "plugin:webview|reparent",
      "plugin:webview|clear_all_browsing_data", "plugin:webview|set_webview_size", "plugin:webview|set_webview_zoom",
      "plugin:app|app_hide", "plugin:app|app_show", "plugin:app|default_window_icon",
      "plugin:app|fetch_data_store_identifiers", "plugin:app|remove_data_store", "plugin:app|set_app_theme",
      "plugin:app|set_dock_visibility", "plugin:opener|open_path",
      // unknown, or near a granted name
      "plugin:", "plugin:dialog", "plugin:dialog|", "plugin:|open", "plugin:nothing|here", "plugin:Dialog|open",
      "plugin:dialog|OPEN", "plugin:dialog|open ", " plugin:dialog|open", "plugin:dialog||open",
      "plugin:dialog|open|open", "plugin:path|resolve-directory", "Plugin:dialog|open", "plugin:dialog/open",
      "dialog|open", "plugin:shell|open", "plugin:fs|read_file", "plugin:single-instance|focus"};
  for (std::string_view name : refused) {
    EXPECT_FALSE(permissions::allowed(name, kMain)) << name;
  }
  // The length is given because a view made from the bare literal would end at the NUL and be the
  // granted 18-character name. With 19 the NUL belongs to the name, and the match must fail.
  EXPECT_FALSE(permissions::allowed(std::string_view("plugin:dialog|open\0", 19), kMain));
  // Goes the other way round, from the table to the rule, so that a window setter not listed above
  // is caught too.
  for (const permissions::Entry& entry : permissions::allowed_commands()) {
    EXPECT_FALSE(entry.name.starts_with("plugin:window|set_")) << entry.name;
  }
}

TEST(Permissions, OpenerScopeIsTheFourAddressKinds) {
  // Compared as a list, so the order of the patterns counts as well as their text.
  auto scope = permissions::opener_allow_patterns();
  EXPECT_EQ(std::vector<std::string_view>(scope.begin(), scope.end()),
            (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

class BridgeAccessTest : public ::testing::Test {
 protected:
  // Declared before `context`, which is built from it: members are initialised in the order of
  // their declaration.
  AppState state;
  commands::Context context{state, platform::system_clock(), platform::system_random(),
                            platform::process_environment()};
  FakeDesktop desktop;

  // Makes a call that must be answered before it returns. An answer left for later fails the
  // check, and a default `Answer` is then returned so that the comparison in the test still has
  // something to work on. `EXPECT` is used since gtest's `ASSERT` cannot stand in a function that
  // returns a value.
  commands::Answer call(std::string_view name, std::string_view args, const permissions::Caller& caller = kMain) {
    bool later = false;
    std::optional<commands::Answer> answer =
        call_bridge(context, desktop, caller, name, args, [&](commands::Answer) { later = true; });
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(commands::Answer{});
  }
};

// A refused name gets the not-allowed text (never the not-found one), before its arguments are
// even read, and nothing reaches the desktop.
TEST_F(BridgeAccessTest, RefusalsNameTheCommandAndRunNothing) {
  struct Case {
    std::string_view name;
    permissions::Caller caller;
  };
  const Case cases[] = {
      {"plugin:window|set_title", kMain},      {"plugin:nothing|here", kMain},
      {"plugin:opener|open_path", kMain},      {"plugin:dialog|Open", kMain},
      {"plugin:opener|open_url", {"other", true}}, {"plugin:opener|open_url", {"main", false}},
      {"plugin:dialog|open", {"main", false}},
  };
  for (const Case& c : cases) {
    // The arguments are JSON cut off after a comma. If they were parsed before the permission
    // check, the answer would be about the syntax and not the refusal. The expected text carries
    // its own quotes because an answer holds JSON.
    EXPECT_EQ(call(c.name, "{\"url\":\"https://example.org\",", c.caller),
              (commands::Answer{false, "\"Command " + std::string(c.name) + " not allowed by ACL\""}))
        << c.name;
  }
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_TRUE(desktop.chosen.empty());
}

TEST_F(BridgeAccessTest, OwnCommandsAreNeverLookedUp) {
  // Not even from a page that is not the program's own: the table only covers framework commands.
  EXPECT_EQ(call("has_pin", "{}", {"other", false}), (commands::Answer{true, "false"}));
  // Without the prefix an unknown name gets the not-found text, where an unknown plug-in name such
  // as "plugin:nothing|here" gets the refusal.
  EXPECT_EQ(call("no_such_command", "{}"), (commands::Answer{false, "\"Command no_such_command not found\""}));
}

}  // namespace
}  // namespace mvd::shell
