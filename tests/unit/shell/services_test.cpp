/*
 * Checks the framework commands the program answers itself: opening addresses, the open and save
 * choosers, and the temporary folder. Most command tests go through `ServiceRun`, which parses the
 * arguments, calls `run_service` with a fake desktop and environment, and keeps both what was
 * answered and what the desktop was asked for. An answer is either returned at once or, for a
 * chooser, delivered through a stored reply that the test calls itself. The helpers below the
 * commands, such as the option readers and the filter patterns, are also tested directly, so a
 * wrong chooser request can be told from a wrong answer.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "shell/permissions.hpp"
#include "shell/services.hpp"
#include "shell/shell_fakes.hpp"

namespace mvd::shell {
namespace {

// Reports text that is not JSON as a test failure and goes on with a default value, so a mistyped
// case does not dereference an empty result.
json::Value parse(std::string_view text) {
  json::Expected<json::Value> value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

// Runs one framework command with the fakes; `later` records an answer given afterwards.
struct ServiceRun {
  // Tests with several cases make a new `ServiceRun` for each, so these records start empty and
  // one case cannot satisfy the checks of the next.
  FakeDesktop desktop;
  MapEnvironment environment;
  std::vector<commands::Answer> later;

  // Returns the immediate answer, or none while a chooser is open. The callback holds `this`, and
  // the fake desktop keeps it in `replies`, so the object must stay where it is until the test has
  // called the reply.
  std::optional<commands::Answer> run(std::string_view name, std::string_view args) {
    return run_service(desktop, environment, name, parse(args), [this](commands::Answer a) { later.push_back(a); });
  }
};

// Takes finished JSON, so a string result needs its own quotes, as in ok("\"/tmp\"").
commands::Answer ok(std::string json) { return {true, std::move(json)}; }
// Takes plain text and quotes it here, so expected errors can be written as the user would read
// them, even with quotes or a NUL inside.
commands::Answer refused(std::string text) { return {false, json::quote(text)}; }

TEST(OpenerScope, AdmitsTheFourAddressKindsWhateverFollows) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/a?b=1#c", true}, {"http://example.org", true}, {"mailto:someone@example.org", true},
      {"tel:+15550100", true}, {"https://", true}, {"mailto:", true}, {"http://a b\n<c>", true},
      // the scheme in any letter case
      {"HTTPS://example.org", true}, {"Http://example.org", true}, {"MailTo:x@example.org", true}, {"TEL:1", true},
      {"file:///etc/passwd", false}, {"ftp://example.org", false}, {"javascript:alert(1)", false},
      {"data:text/html,hi", false}, {"", false}, {" https://example.org", false}, {"https:example.org", false},
      {"http:/example.org", false}, {"httpss://example.org", false}, {"xhttps://example.org", false},
      {"tel", false}, {"mailto", false}, {"example.org", false}, {"//example.org", false},
      {"vscode://file/x", false}, {"smb://host/share", false}, {"HTTPS:/example.org", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opener_scope_allows(c.address), c.allowed) << c.address;
  }
}

TEST(OpenUrl, OpensWhatTheScopeAllowsAndRefusesTheRestWithTheGivenText) {
  struct Case {
    std::string_view args;
    commands::Answer answer;
    std::vector<std::string> opened;
  };
  // In the NUL case the expected text needs its length: 24 characters of message, 19 of address,
  // the NUL and 18 more make 62. Without it the string would end at the NUL, and the check would
  // miss that the refusal repeats the whole address. A null `with` counts as none, while a `with`
  // of the wrong type is an argument error.
  const Case cases[] = {
      {R"({"url":"https://example.org/x"})", ok("null"), {"https://example.org/x"}},
      {R"({"url":"mailto:a@example.org","with":null})", ok("null"), {"mailto:a@example.org"}},
      // Handed to the system with the scheme in lower case; the rest is left as it is.
      {R"({"url":"HTTPS://Example.ORG/Path"})", ok("null"), {"https://Example.ORG/Path"}},
      {R"({"url":"file:///etc/passwd"})", refused("Not allowed to open url file:///etc/passwd"), {}},
      {R"({"url":"FTP://Example.org"})", refused("Not allowed to open url FTP://Example.org"), {}},
      // The scope names no application: with one named, nothing opens.
      {R"({"url":"https://example.org","with":"firefox"})",
       refused("Not allowed to open url https://example.org with firefox"), {}},
      {R"({"url":"javascript:x","with":"sh"})", refused("Not allowed to open url javascript:x with sh"), {}},
      // A NUL would cut the address short on its way to the system.
      {R"({"url":"https://example.org\u0000file:///etc/passwd"})",
       refused(std::string("Not allowed to open url https://example.org\0file:///etc/passwd", 62)), {}},
      {R"({})", refused("invalid args `url` for command `open_url`: command open_url missing required key url"), {}},
      {R"({"url":7})", refused("invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"), {}},
      {R"({"url":"https://x","with":1})",
       refused("invalid args `with` for command `open_url`: invalid type: integer `1`, expected a string"), {}},
  };
  for (const Case& c : cases) {
    ServiceRun service;
    // Comparing the optional with a plain answer also demands that there is one: a call left open
    // would fail here.
    EXPECT_EQ(service.run("plugin:opener|open_url", c.args), c.answer) << c.args;
    EXPECT_EQ(service.desktop.opened, c.opened) << c.args;
  }
}

TEST(OpenUrl, ALaunchFailureAnswersTheSystemsText) {
  ServiceRun service;
  // With this set the fake returns the error and records no opening. The curly quotes in the text
  // show that characters beyond ASCII reach the page unchanged.
  service.desktop.open_error = "Failed to find default application for content type ‘x-scheme-handler/tel’";
  EXPECT_EQ(service.run("plugin:opener|open_url", R"({"url":"tel:1"})"), refused(*service.desktop.open_error));
}

TEST(Dialogs, OpenOptionsRead) {
  const FileFilter json_filter{"JSON", {"json"}};
  struct Case {
    std::string_view args;
    ChooserRequest request;
  };
  // The fields in order: kind, several files or one, title, filters, starting folder, suggested
  // name, and whether folders may be created. The last is true unless the options say otherwise.
  ChooserRequest folder{ChooserRequest::Kind::OpenFolder, false, "", {}, "", "", true};
  ChooserRequest file{ChooserRequest::Kind::OpenFile, false, "", {json_filter}, "", "", true};
  ChooserRequest many{ChooserRequest::Kind::OpenFile, true, "Pick", {{"All", {"*"}}}, "/home/u", "", false};
  ChooserRequest plain{ChooserRequest::Kind::OpenFile, false, "", {}, "", "", true};
  // Options the chooser has no use for, `recursive` and `unknown` here, are passed over without an
  // error. The relative start "docs" leaves the folder empty, so the request equals one without a
  // `defaultPath`.
  const Case cases[] = {
      {R"({"options":{"directory":true,"multiple":false}})", folder},
      {R"({"options":{"filters":[{"name":"JSON","extensions":["json"]}],"multiple":false}})", file},
      {R"({"options":{"title":"Pick","multiple":true,"filters":[{"name":"All","extensions":["*"]}],
           "defaultPath":"/home/u","canCreateDirectories":false,"recursive":true,"unknown":1}})", many},
      // null is none; a relative start is left to the chooser
      {R"({"options":{"directory":null,"title":null,"filters":null,"defaultPath":"docs"}})", plain},
  };
  for (const Case& c : cases) {
    Result<ChooserRequest> read = read_open_request(parse(c.args));
    // Must be fatal, since the next line dereferences the result.
    ASSERT_TRUE(read.ok()) << c.args << ": " << read.error().text;
    EXPECT_EQ(*read, c.request) << c.args;
  }
}

TEST(Dialogs, SaveOptionsRead) {
  const FileFilter json_filter{"JSON", {"json"}};
  struct Case {
    std::string_view default_path;
    std::string folder, name;
  };
  // An absolute path is split at its last slash: "/home/u/backups/out.json" gives the folder
  // "/home/u/backups" and the name "out.json". For "/out.json" the folder stays "/" and does not
  // become empty, and a trailing slash gives a folder with no name. A relative folder is dropped
  // but its file name is kept.
  const Case cases[] = {
      {"morvathdeck-backup.json", "", "morvathdeck-backup.json"},
      {"/home/u/backups/out.json", "/home/u/backups", "out.json"},
      {"/out.json", "/", "out.json"},
      {"/home/u/", "/home/u", ""},
      {"sub/out.json", "", "out.json"},
  };
  for (const Case& c : cases) {
    // The path is pasted into the JSON unescaped, so a case must not contain quotes or
    // backslashes.
    std::string args = R"({"options":{"defaultPath":")" + std::string(c.default_path) +
                       R"(","filters":[{"name":"JSON","extensions":["json"]}]}})";
    Result<ChooserRequest> read = read_save_request(parse(args));
    ASSERT_TRUE(read.ok()) << args;
    EXPECT_EQ(*read, (ChooserRequest{ChooserRequest::Kind::SaveFile, false, "", {json_filter}, c.folder, c.name, true}))
        << c.default_path;
  }
}

TEST(Dialogs, BadOptionsAreRefusedWithoutAChooser) {
  struct Case {
    std::string_view name, args, text;
  };
  // The texts name the argument, the command without its plug-in, and then the option at fault. A
  // null is refused for `options` itself, although a null inside it counts as not given.
  const Case cases[] = {
      {"plugin:dialog|open", "{}", "invalid args `options` for command `open`: command open missing required key options"},
      {"plugin:dialog|save", R"({"options":null})",
       "invalid args `options` for command `save`: invalid type: null, expected an object"},
      {"plugin:dialog|open", R"({"options":{"directory":"yes"}})",
       "invalid args `options` for command `open`: `directory`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:dialog|open", R"({"options":{"title":5}})",
       "invalid args `options` for command `open`: `title`: invalid type: integer `5`, expected a string"},
      {"plugin:dialog|save", R"({"options":{"filters":{"name":"JSON"}}})",
       "invalid args `options` for command `save`: `filters`: invalid type: map, expected a sequence"},
      {"plugin:dialog|save", R"({"options":{"filters":[{"extensions":["json"]}]}})",
       "invalid args `options` for command `save`: `filters`: missing field `name`"},
      {"plugin:dialog|open", R"({"options":{"filters":[{"name":"JSON","extensions":[1]}]}})",
       "invalid args `options` for command `open`: `filters`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    ServiceRun service;
    EXPECT_EQ(service.run(c.name, c.args), refused(std::string(c.text))) << c.args;
    // The options must be read completely before the desktop is asked; otherwise the user would
    // see a chooser for a call that has already failed.
    EXPECT_TRUE(service.desktop.chosen.empty()) << c.args;
  }
}

// The chooser answers later; until then the call has no answer.
TEST(Dialogs, TheAnswerComesWhenTheUserHasChosen) {
  ServiceRun service;
  EXPECT_EQ(service.run("plugin:dialog|save", R"({"options":{"defaultPath":"morvathdeck-backup.json"}})"),
            std::nullopt);
  // Fatal because the lines below index the first request and its reply.
  ASSERT_EQ(service.desktop.chosen.size(), 1u);
  EXPECT_EQ(service.desktop.chosen[0].kind, ChooserRequest::Kind::SaveFile);
  EXPECT_TRUE(service.later.empty());
  // The test plays the desktop's part: it turns the chosen path into an answer, using the request
  // it was made for, and hands it to the stored reply. That reply is the callback given in `run`,
  // so the answer lands in `later`.
  service.desktop.replies[0](chooser_answer(service.desktop.chosen[0], std::vector<std::string>{"/home/u/b.json"}));
  EXPECT_EQ(service.later, (std::vector<commands::Answer>{ok("\"/home/u/b.json\"")}));
}

TEST(Dialogs, AnswersArePathsAsTheyAreOrNull) {
  ChooserRequest single;
  single.kind = ChooserRequest::Kind::OpenFolder;
  ChooserRequest many;
  // This flag decides the shape of the answer: a list of paths when set, a single string when not.
  // A cancelled chooser gives null in both cases.
  many.multiple = true;
  using Paths = std::optional<std::vector<std::string>>;
  EXPECT_EQ(chooser_answer(single, std::nullopt), ok("null"));
  EXPECT_EQ(chooser_answer(many, std::nullopt), ok("null"));
  EXPECT_EQ(chooser_answer(single, Paths{{"/home/u/Projekte/Größe \"x\""}}), ok("\"/home/u/Projekte/Größe \\\"x\\\"\""));
  EXPECT_EQ(chooser_answer(many, Paths{{"/a.json", "/b.json"}}), ok("[\"/a.json\",\"/b.json\"]"));
  // Never a changed path: one that is not UTF-8 is an error.
  EXPECT_EQ(chooser_answer(single, Paths{{"/home/u/caf\xE9"}}), refused("The chosen path is not valid UTF-8"));
  // One bad path refuses the whole choice; the good "/a.json" is not returned alone, which would
  // look like a complete answer.
  EXPECT_EQ(chooser_answer(many, Paths{{"/a.json", "/b\xFF.json"}}), refused("The chosen path is not valid UTF-8"));
}

TEST(Dialogs, FilterPatternsMatchTheExtensionInAnyCase) {
  // Each letter becomes a pair of both cases, so the extension's own case makes no difference:
  // "json" and "JSON" give the same pattern. Digits and dots are copied as they are.
  EXPECT_EQ(filter_pattern("json"), "*.[jJ][sS][oO][nN]");
  EXPECT_EQ(filter_pattern("JSON"), "*.[jJ][sS][oO][nN]");
  EXPECT_EQ(filter_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(filter_pattern("7z"), "*.7[zZ]");
  // A lone star means every file and gets no "*." in front, which would leave out names without a
  // dot.
  EXPECT_EQ(filter_pattern("*"), "*");
  // Characters special to a glob are put in brackets to stand for themselves. Piece by piece: a
  // gives [aA], ? gives [?], [ gives [[], b gives [bB] and ] gives []].
  EXPECT_EQ(filter_pattern("a?[b]"), "*.[aA][?][[][bB][]]");
}

TEST(PathService, ResolvesTheTemporaryFolder) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string_view args;
    commands::Answer answer;
  };
  // `TMPDIR` is used only when it is an absolute path in valid UTF-8; unset, empty, relative or
  // badly encoded values fall back to "/tmp" without an error. The directory must be a number, so
  // the string "12" is refused, and a null `path` counts as not given.
  const Case cases[] = {
      {"/var/tmp/mine", R"({"directory":12})", ok("\"/var/tmp/mine\"")},
      {std::nullopt, R"({"directory":12})", ok("\"/tmp\"")},
      {"", R"({"directory":12,"path":null})", ok("\"/tmp\"")},
      {"relative/tmp", R"({"directory":12})", ok("\"/tmp\"")},
      {"/tmp/caf\xE9", R"({"directory":12})", ok("\"/tmp\"")},
      {std::nullopt, R"({"directory":3})", refused("Directory 3 is not available in this build")},
      {std::nullopt, R"({})",
       refused("invalid args `directory` for command `resolve_directory`: command resolve_directory missing required key "
               "directory")},
      {std::nullopt, R"({"directory":"12"})",
       refused("invalid args `directory` for command `resolve_directory`: invalid type: string \"12\", expected u32")},
      {std::nullopt, R"({"directory":12,"path":"x"})",
       refused("invalid args `path` for command `resolve_directory`: a path below the folder is not available in this "
               "build")},
  };
  for (const Case& c : cases) {
    ServiceRun service;
    // No value leaves the variable unset, which keeps that case apart from the one where it is set
    // to an empty string.
    if (c.tmpdir) service.environment.vars["TMPDIR"] = *c.tmpdir;
    EXPECT_EQ(service.run("plugin:path|resolve_directory", c.args), c.answer) << c.args;
  }
}

// Every other granted command answers one fixed text, which is not the refusal.
TEST(Services, GrantedButNotProvidedAnswersItsOwnText) {
  const std::set<std::string_view> provided = {"plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
                                               "plugin:path|resolve_directory"};
  int others = 0;
  // Walks the permission table itself, so a command granted later is tested here without being
  // listed.
  for (const permissions::Entry& entry : permissions::allowed_commands()) {
    if (provided.contains(entry.name)) continue;
    ++others;
    ServiceRun service;
    // The same arguments serve for every command, since the expected answer depends on the name
    // alone.
    EXPECT_EQ(service.run(entry.name, R"({"paths":["/tmp"]})"),
              refused("Command " + std::string(entry.name) + " is not available in this build"));
    EXPECT_TRUE(service.desktop.opened.empty() && service.desktop.chosen.empty());
  }
  // 95 granted commands less the 4 provided ones. The count also shows that each provided name is
  // really in the table, since a misspelt one would not be skipped.
  EXPECT_EQ(others, 91);
  // The two texts must differ so that a page can tell a command it may call but that does nothing
  // here from one it may not call.
  EXPECT_NE(not_available_text("plugin:app|version"), permissions::not_allowed_text("plugin:app|version"));
}

TEST(Services, TheLinkScriptCallsTheOpenerThroughTheBridge) {
  // The script is only searched for text, not run. The name passed in must appear as the message
  // handler's key, and the scheme list has to agree with the kinds of address the opener's scope
  // admits.
  std::string script = link_click_script("morvathdeck");
  EXPECT_NE(script.find("messageHandlers[\"morvathdeck\"]"), std::string::npos);
  EXPECT_NE(script.find("'plugin:opener|open_url'"), std::string::npos);
  EXPECT_NE(script.find("['http:', 'https:', 'mailto:', 'tel:']"), std::string::npos);
}

}  // namespace
}  // namespace mvd::shell
