/*
 * Checks the commands that list, add, change, favour and delete a project's links. Most tests seed
 * the state through unlock_with() or lock_with(), send commands, and then compare three things:
 * the answer, the projects in memory and the data on disk. The fixture's clock tells how often the
 * time was read and what the last reading was, which ties each change to the project's updated_at.
 * The last test repeats the main steps through the harness and reads the data file once the run
 * has ended.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/command_fixture.hpp"
#include "commands/links.hpp"

namespace mvd::commands {
namespace {

using namespace testing;

// Every link gets the same url and created_at, so neither can settle the order of two links with
// equal labels, and a command that wrongly renewed created_at would show.
ReferenceLink stored_link(std::string id, std::string label, bool favorite = false) {
  ReferenceLink l;
  l.id = std::move(id);
  l.label = std::move(label);
  l.url = "https://example.test";
  l.favorite = favorite;
  l.created_at = {1'600'000'000, 0};
  return l;
}

class LinkCommands : public ChangeTest {
 protected:
  Answer add(const std::string& label, const std::string& url = "u") {
    return call("add_link", R"({"projectId":"p","label":)" + js(label) + R"(,"url":)" + js(url) +
                                R"(,"username":"me","password":" p w ","other":""})");
  }
  // Returns the first project by value, so a result kept in a variable is a snapshot that later
  // commands do not change. With no project in memory, at() throws.
  Project project() { return memory().at(0); }
  // Each label is followed by a bar, so an empty label still shows: "|b||a|" reads as empty, b,
  // empty, a.
  std::string list_labels() {
    std::string out;
    for (const std::string& label : column(call("list_links", R"({"projectId":"p"})"), "label")) out += label + "|";
    return out;
  }
};

// Favourites come first, then labels in lower case by code point, with ties in stored order.
// "Alpha" and "alpha" tie, so the one stored first leads, and "Éclair" follows "zebra" because é
// lies above z. In the Greek case "ΣΟΦΟΣ" lowers to "σοφος" with a final ς, ties with the third
// link and precedes it; both come before "σοφοσ", since ς is U+03C2 and σ is U+03C3.
TEST_F(LinkCommands, ListOrder) {
  struct Case {
    std::vector<ReferenceLink> stored;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {{stored_link("1", "beta"), stored_link("2", "Alpha"), stored_link("3", "alpha")}, "Alpha|alpha|beta|"},
      {{stored_link("1", "alpha"), stored_link("2", "zulu", true)}, "zulu|alpha|"},
      {{stored_link("1", "zulu", true), stored_link("2", "alpha"), stored_link("3", "Mike", true)}, "Mike|zulu|alpha|"},
      {{stored_link("1", "Éclair"), stored_link("2", "zebra")}, "zebra|Éclair|"},
      {{stored_link("1", "alpha"), stored_link("2", "2fa")}, "2fa|alpha|"},
      {{stored_link("1", "a"), stored_link("2", ""), stored_link("3", "", true), stored_link("4", "b", true)},
       "|b||a|"},
      {{stored_link("1", "ΣΟΦΟΣ"), stored_link("2", "σοφοσ"), stored_link("3", "σοφος")}, "ΣΟΦΟΣ|σοφος|σοφοσ|"},
      {{stored_link("1", "apple"), stored_link("2", "app"), stored_link("3", "APP")}, "app|APP|apple|"},
      {{stored_link("1", "only")}, "only|"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Project p = stored_project("p", "P");
    p.links = c.stored;
    unlock_with({p});
    EXPECT_EQ(list_labels(), c.listed);
    EXPECT_EQ(project().links, c.stored) << "the stored order is untouched";
  }
  // Checked once after all cases: neither seeding the state nor listing the links has written a
  // data file.
  EXPECT_EQ(disk(), "");
}

TEST_F(LinkCommands, AddTakesTextsUnchangedAndSetsUpdatedAtFromItsOwnReading) {
  unlock_with({stored_project("p", "P")});
  Answer answer = call("add_link", R"({"projectId":"p","label":"","url":"","username":" u ","password":"pw","other":"o"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  json::Value l = parsed(answer);
  EXPECT_EQ(l.find("id")->as_string().size(), 36u);
  EXPECT_EQ(l.find("label")->as_string(), "");
  EXPECT_EQ(l.find("url")->as_string(), "");
  EXPECT_EQ(l.find("username")->as_string(), " u ");
  EXPECT_EQ(l.find("password")->as_string(), "pw") << "answers carry the password";
  EXPECT_FALSE(l.find("favorite")->as_bool());

  const Project p = project();
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(serialize_reference_link(p.links[0], JsonForm::Command), answer.json);
  // One reading is for the link's created_at and a second for the project's updated_at. This is
  // why the next check can ask for strictly later and not just equal.
  EXPECT_EQ(clock_.readings(), 2);
  EXPECT_GT(p.updated_at, p.links[0].created_at) << "not a copy of the link's created_at";
  EXPECT_EQ(disk_data().projects, memory());

  Answer again = call("add_link", R"({"projectId":"p","label":"","url":"","username":" u ","password":"pw","other":"o"})");
  ASSERT_TRUE(again.ok);
  EXPECT_NE(parsed(again).find("id")->as_string(), l.find("id")->as_string());
  EXPECT_EQ(column(call("list_links", R"({"projectId":"p"})"), "id"),
            (std::vector<std::string>{l.find("id")->as_string(), parsed(again).find("id")->as_string()}))
      << "equal links are listed in creation order";
}

TEST_F(LinkCommands, UpdateToggleDeleteAndUpdatedAt) {
  Project p = stored_project("p", "P");
  p.links = {stored_link("a", "A"), stored_link("b", "B", true), stored_link("c", "C")};
  unlock_with({p});
  text::Instant previous = p.updated_at;
  // Must be called once after each successful change: it compares with the time kept from the call
  // before and then moves that time on, so a command that left updated_at alone would fail here.
  auto expect_touched = [&](const char* what) {
    EXPECT_EQ(project().updated_at, clock_.last()) << what;
    EXPECT_GT(project().updated_at, previous) << what;
    previous = project().updated_at;
    EXPECT_EQ(disk_data().projects, memory()) << what;
  };

  EXPECT_EQ(call("update_link", R"({"projectId":"p","linkId":"b","label":"B2","url":"u2","username":"n2","password":"p2","other":"o2"})"),
            success("null"));
  ReferenceLink b = project().links[1];
  EXPECT_EQ(b.id, "b");
  EXPECT_TRUE(b.favorite);
  EXPECT_EQ(b.created_at, p.links[1].created_at);
  EXPECT_EQ(b.label, "B2");
  EXPECT_EQ(b.url, "u2");
  EXPECT_EQ(b.username, "n2");
  EXPECT_EQ(b.password, "p2");
  EXPECT_EQ(b.other, "o2");
  expect_touched("update_link");

  EXPECT_EQ(call("toggle_link_favorite", R"({"projectId":"p","linkId":"a"})"), success("true"));
  expect_touched("toggle_link_favorite on");
  EXPECT_EQ(call("toggle_link_favorite", R"({"projectId":"p","linkId":"a"})"), success("false"));
  expect_touched("toggle_link_favorite off");
  // The comparison covers the whole link, so switching the flag on and off again must bring back
  // the seeded value in every field.
  EXPECT_EQ(project().links[0], p.links[0]) << "a toggle touches nothing else";

  EXPECT_EQ(call("delete_link", R"({"projectId":"p","linkId":"b"})"), success("null"));
  expect_touched("delete_link");
  ASSERT_EQ(project().links.size(), 2u);
  EXPECT_EQ(project().links[0].id, "a");
  EXPECT_EQ(project().links[1].id, "c");
}

TEST_F(LinkCommands, NotFoundTextsChangeNothing) {
  Project p = stored_project("p", "P");
  p.links = {stored_link("link-a", "A")};
  Project bare = stored_project("q", "Q");
  unlock_with({p, bare});
  struct Case {
    std::string name;
    std::string args;
    std::string text;
  };
  // The closing part of an argument object, starting with a comma; the rows below put the project
  // and link ids in front of it.
  const std::string upd = R"(,"label":"l","url":"u","username":"","password":"","other":""})";
  // The project is looked up before the link, so an unknown project wins even when the link id
  // exists elsewhere. Ids match exactly: LINK-A is not link-a, and a leading space is kept, which
  // gives the two spaces in the last text. Project q has no links, so a link of p is not found
  // through it.
  const std::vector<Case> cases = {
      {"list_links", R"({"projectId":"x"})", "Project not found: x"},
      {"add_link", R"({"projectId":"x")" + upd, "Project not found: x"},
      {"update_link", R"({"projectId":"x","linkId":"link-a")" + upd, "Project not found: x"},
      {"delete_link", R"({"projectId":"x","linkId":"link-a"})", "Project not found: x"},
      {"toggle_link_favorite", R"({"projectId":"x","linkId":"link-a"})", "Project not found: x"},
      {"update_link", R"({"projectId":"p","linkId":"LINK-A")" + upd, "Link not found: LINK-A"},
      {"delete_link", R"({"projectId":"p","linkId":"LINK-A"})", "Link not found: LINK-A"},
      {"toggle_link_favorite", R"({"projectId":"p","linkId":"LINK-A"})", "Link not found: LINK-A"},
      {"update_link", R"({"projectId":"q","linkId":"link-a")" + upd, "Link not found: link-a"},
      {"delete_link", R"({"projectId":"q","linkId":"link-a"})", "Link not found: link-a"},
      {"toggle_link_favorite", R"({"projectId":"q","linkId":"link-a"})", "Link not found: link-a"},
      {"delete_link", R"({"projectId":"p","linkId":" link-a"})", "Link not found:  link-a"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), failure(c.text)) << c.name << " " << c.args;
  EXPECT_EQ(memory(), (std::vector<Project>{p, bare}));
  EXPECT_EQ(clock_.readings(), 0) << "no updated_at was set";
  EXPECT_EQ(disk(), "");

  // With no projects held in memory, listing reports the missing project and not the lock.
  lock_with({});
  EXPECT_EQ(call("list_links", R"({"projectId":"p"})"), failure("Project not found: p"));
}

TEST_F(LinkCommands, DeleteRemovesEveryLinkWithTheIdThenFails) {
  Project p = stored_project("p", "P");
  // Two links share the id x, on either side of y, so a deletion that stopped at the first match
  // would leave two links.
  p.links = {stored_link("x", "1"), stored_link("y", "2"), stored_link("x", "3")};
  unlock_with({p});
  ASSERT_EQ(call("delete_link", R"({"projectId":"p","linkId":"x"})"), success("null"));
  ASSERT_EQ(project().links.size(), 1u);
  EXPECT_EQ(project().links[0].id, "y");
  const text::Instant touched = project().updated_at;
  EXPECT_EQ(call("delete_link", R"({"projectId":"p","linkId":"x"})"), failure("Link not found: x"));
  EXPECT_EQ(project().updated_at, touched);
}

TEST_F(LinkCommands, LockedAndFailedSaveKeepChangesInMemory) {
  Project p = stored_project("p", "P");
  p.links = {stored_link("a", "A"), stored_link("b", "B")};
  const std::string upd = R"({"projectId":"p","linkId":"a","label":"A2","url":"u","username":"","password":"","other":""})";

  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "save fails");
    std::string before;
    if (locked) {
      lock_with({p});
    } else {
      unlock_with({p});
      // Switching the flag on and off makes two real saves and leaves the links as seeded. Without
      // them there would be no file text to compare with after the broken saves.
      ASSERT_EQ(call("toggle_link_favorite", R"({"projectId":"p","linkId":"b"})"), success("true"));
      ASSERT_EQ(call("toggle_link_favorite", R"({"projectId":"p","linkId":"b"})"), success("false"));
      before = disk();
      break_saves();
    }
    const text::Instant start = project().updated_at;
    // The calls in a braced list run from left to right, so the steps build on each other. The
    // links a, b become a, b, new; a is relabelled and made a favourite; then b goes, which leaves
    // a and new. Each call answers with an error, yet its change stays in memory.
    std::vector<Answer> answers = {add("new"), call("update_link", upd),
                                   call("toggle_link_favorite", R"({"projectId":"p","linkId":"a"})"),
                                   call("delete_link", R"({"projectId":"p","linkId":"b"})")};
    for (const Answer& answer : answers) {
      if (locked) {
        EXPECT_EQ(answer, failure("No profile is unlocked"));
      } else {
        EXPECT_EQ(answer.json.rfind("\"IO error: ", 0), 0u) << answer.json;
      }
    }
    const Project held = project();
    ASSERT_EQ(held.links.size(), 2u);
    EXPECT_EQ(held.links[0].label, "A2");
    EXPECT_TRUE(held.links[0].favorite);
    EXPECT_EQ(held.links[1].label, "new");
    EXPECT_GT(held.updated_at, start) << "the new updated_at stays too";
    EXPECT_EQ(held.updated_at, clock_.last());
    if (locked) {
      EXPECT_FALSE(std::filesystem::exists(home_.config_dir() / "profiles"));
    } else {
      EXPECT_EQ(disk(), before);
      mend_saves();
    }
  }
}

// Links and tracked sessions driven from outside through morvathdeck-call.
TEST(LinkScenario, ThroughTheCallHarness) {
  mvd::testing::TempHome home;
  std::filesystem::create_directories(home.home() / "p");
  mvd::testing::Harness run(mvd::testing::harness_environment(home));
  auto value = [](const mvd::testing::Reply& r) { return parsed({r.ok, r.json}); };
  const std::string profile = value(run.call("create_profile", R"({"name":"Me"})")).find("id")->as_string();
  ASSERT_TRUE(run.call("unlock_profile", R"({"profileId":)" + js(profile) + "}").ok);
  const std::string project =
      value(run.call("create_project", R"({"name":"P","folderPath":)" + js((home.home() / "p").string()) +
                                           R"(,"description":""})"))
          .find("id")
          ->as_string();
  // Left without its closing brace on purpose: each call below adds further keys, or just the
  // brace.
  const std::string pm = R"({"projectId":)" + js(project);

  std::vector<std::string> ids;
  for (const char* label : {"zebra", "Éclair", "alpha", "Alpha", "2fa", ""}) {
    mvd::testing::Reply r = run.call("add_link", pm + R"(,"label":)" + js(label) +
                                                     R"(,"url":"https://x.test","username":"","password":"pw","other":""})");
    ASSERT_TRUE(r.ok) << r.line;
    ids.push_back(value(r).find("id")->as_string());
  }
  EXPECT_EQ(run.call("toggle_link_favorite", pm + R"(,"linkId":)" + js(ids[1]) + "}").line, "ok true");
  mvd::testing::Reply listed = run.call("list_links", pm + "}");
  // The second label became the favourite and leads. The others follow by label, with "alpha"
  // before "Alpha" because it was added earlier.
  EXPECT_EQ(column({true, listed.json}, "label"),
            (std::vector<std::string>{"Éclair", "", "2fa", "alpha", "Alpha", "zebra"}));
  EXPECT_EQ(run.call("delete_link", pm + R"(,"linkId":"missing"})").line, R"(err "Link not found: missing")");
  EXPECT_EQ(run.call("list_links", R"({"projectId":"missing"})").line, R"(err "Project not found: missing")");

  mvd::testing::Reply added = run.call("add_session", pm + R"(,"sessionId":"assistant-7","label":"first"})");
  ASSERT_TRUE(added.ok) << added.line;
  // The sessionId given to add_session does not find the session here. The list that follows
  // equals the reply to add_session, so the failed call changed nothing.
  EXPECT_EQ(run.call("update_session_label", pm + R"(,"sessionId":"assistant-7","label":"x"})").line,
            R"(err "Session not found: assistant-7")");
  EXPECT_EQ(run.call("list_sessions", pm + "}").line, "ok [" + added.json + "]");
  EXPECT_EQ(run.finish(), 0);

  // The profile has no PIN, so its data file can be read directly as a document once the run has
  // ended.
  auto stored = deserialize_app_data(
      mvd::testing::read_file_text(home.config_dir() / "profiles" / profile / "data.json"));
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->projects.size(), 1u);
  EXPECT_EQ(stored->projects[0].links.size(), 6u);
  EXPECT_EQ(stored->projects[0].links[0].label, "zebra") << "stored in creation order";
  EXPECT_EQ(stored->projects[0].sessions.size(), 1u);
}

}  // namespace
}  // namespace mvd::commands
