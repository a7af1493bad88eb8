/*
 * Drives the session commands through call() with JSON argument text and checks the answer, the
 * document in memory and, where saving matters, the file on disk. A test first installs its
 * projects with unlock_with or lock_with, which replace whatever the previous step left in memory,
 * then sends commands and compares whole records or snapshots. Commands change memory before they
 * save, so a locked profile or a failed save gives an error answer while the change stays.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_fixture.hpp"
#include "commands/sessions.hpp"

namespace mvd::commands {
namespace {

using namespace testing;

// The label and creation time are the same for all records built here, so an expected list order
// can come only from the resume time or the stored position.
Session stored_session(std::string id, std::string session_id, text::Instant resumed) {
  Session s;
  s.id = std::move(id);
  s.session_id = std::move(session_id);
  s.label = "l";
  s.created_at = {1'600'000'000, 0};
  s.last_resumed_at = resumed;
  return s;
}

class SessionCommands : public ChangeTest {
 protected:
  // js() has to supply the quotes around its text, since the surrounding JSON has none.
  Answer add(const std::string& session_id, const std::string& label) {
    return call("add_session", R"({"projectId":"p","sessionId":)" + js(session_id) + R"(,"label":)" + js(label) + "}");
  }
  // Returns a copy, so a result kept in a variable is a snapshot that later commands cannot alter.
  Project project() { return memory().at(0); }
};

TEST_F(SessionCommands, AddMakesANewRecordAndSetsUpdatedAtFromASecondReading) {
  unlock_with({stored_project("p", "P")});
  Answer answer = add("assistant-1", "first");
  ASSERT_TRUE(answer.ok) << answer.json;
  json::Value s = parsed(answer);
  EXPECT_EQ(s.find("id")->as_string().size(), 36u);
  EXPECT_EQ(s.find("session_id")->as_string(), "assistant-1");
  EXPECT_EQ(s.find("label")->as_string(), "first");
  // One clock reading fills both times of a new record; the second reading counted below goes to
  // the project's updated_at.
  EXPECT_EQ(s.find("created_at")->as_string(), s.find("last_resumed_at")->as_string());
  EXPECT_EQ(s.find("health")->as_string(), "unknown");

  const Project p = project();
  ASSERT_EQ(p.sessions.size(), 1u);
  EXPECT_EQ(serialize_session(p.sessions[0], JsonForm::Command), answer.json) << "the answer equals the stored record";
  EXPECT_EQ(clock_.readings(), 2);
  // The strict comparison needs a test clock that moves between the two readings.
  EXPECT_GT(p.updated_at, p.sessions[0].created_at) << "a reading of its own, after the record's";
  EXPECT_EQ(disk_data().projects, memory());
}

TEST_F(SessionCommands, AddTracksTheSameSessionTwiceAndTakesEmptyTexts) {
  unlock_with({stored_project("p", "P")});
  Answer first = add("same", "a");
  Answer second = add("same", "a");
  Answer empty = add("", "");
  ASSERT_TRUE(first.ok && second.ok && empty.ok);
  EXPECT_NE(parsed(first).find("id")->as_string(), parsed(second).find("id")->as_string());
  const Project p = project();
  ASSERT_EQ(p.sessions.size(), 3u);
  EXPECT_EQ(p.sessions[2].session_id, "");
  EXPECT_EQ(p.sessions[2].label, "");
  // The record added last, with the empty session id, comes first. The two "same" entries cannot
  // be told apart in this column.
  EXPECT_EQ(column(call("list_sessions", R"({"projectId":"p"})"), "session_id"),
            (std::vector<std::string>{"", "same", "same"}))
      << "newest first";
}

TEST_F(SessionCommands, AddRefusesAnIdThatTheAssistantWouldReadAsAnOption) {
  unlock_with({stored_project("p", "P")});
  // The loop variable is a std::string because the expected message is built with +, which does
  // not join two character pointers. A lone "-" is refused too, so the first character decides.
  for (const std::string id : {"-", "-p", "--dangerously-skip-permissions"}) {
    EXPECT_EQ(add(id, "l"), failure("A session id cannot begin with \"-\": " + id)) << id;
  }
  EXPECT_EQ(memory(), (std::vector<Project>{stored_project("p", "P")}));
  EXPECT_EQ(disk(), "") << "nothing is saved";
  // This call is wrong twice: ids are case-sensitive, so "P" does not match "p", and the session
  // id begins with "-". The project error wins.
  EXPECT_EQ(call("add_session", R"({"projectId":"P","sessionId":"-p","label":"l"})"), failure("Project not found: P"))
      << "the project is looked for first";
}

TEST_F(SessionCommands, ListNewestFirstEqualInstantsInStoredOrder) {
  Project p = stored_project("p", "P");
  // The seconds decide first, then the second field: 500 comes before 499. The two ties are stored
  // on either side of "sub" and must still come out as tie-1, tie-2.
  p.sessions = {stored_session("old", "s1", {1'700'000'000, 0}),
                stored_session("tie-1", "s2", {1'700'000'100, 500}),
                stored_session("sub", "s3", {1'700'000'100, 499}),
                stored_session("tie-2", "s4", {1'700'000'100, 500})};
  unlock_with({p});
  EXPECT_EQ(column(call("list_sessions", R"({"projectId":"p"})"), "id"),
            (std::vector<std::string>{"tie-1", "tie-2", "sub", "old"}));
  EXPECT_EQ(project().sessions, p.sessions) << "the stored order is untouched";

  unlock_with({stored_project("p", "P")});
  EXPECT_EQ(call("list_sessions", R"({"projectId":"p"})"), success("[]"));
}

TEST_F(SessionCommands, LabelAndDeleteFindTheRecordIdNotTheAssistantId) {
  unlock_with({stored_project("p", "P")});
  // In add_session, "sessionId" is the assistant's id; in the label and delete commands, the same
  // argument is the record's own id, taken here from the answer.
  const std::string id = parsed(add("assistant-1", "old")).find("id")->as_string();
  const Project before = project();

  for (const char* name : {"update_session_label", "delete_session"}) {
    EXPECT_EQ(call(name, R"({"projectId":"p","sessionId":"assistant-1","label":"x"})"),
              failure("Session not found: assistant-1"))
        << name;
  }
  EXPECT_EQ(project(), before);

  EXPECT_EQ(call("update_session_label", R"({"projectId":"p","sessionId":)" + js(id) + R"(,"label":"new"})"),
            success("null"));
  Project after = project();
  EXPECT_EQ(after.sessions[0].label, "new");
  // Listing sorts by this time, so a new label must not move the session.
  EXPECT_EQ(after.sessions[0].last_resumed_at, before.sessions[0].last_resumed_at);
  EXPECT_EQ(after.updated_at, before.updated_at) << "a new label leaves updated_at alone";
  EXPECT_EQ(disk_data().projects, memory());

  EXPECT_EQ(call("delete_session", R"({"projectId":"p","sessionId":)" + js(id) + "}"), success("null"));
  after = project();
  EXPECT_TRUE(after.sessions.empty());
  EXPECT_EQ(after.updated_at, before.updated_at) << "a removal leaves updated_at alone";
  EXPECT_NE(disk().find("\"sessions\": []"), std::string::npos) << disk();

  // Deleting a record that is already gone is an error, not a silent success.
  EXPECT_EQ(call("delete_session", R"({"projectId":"p","sessionId":)" + js(id) + "}"),
            failure("Session not found: " + id));
}

TEST_F(SessionCommands, DeleteRemovesEveryRecordWithTheId) {
  Project p = stored_project("p", "P");
  // The two "x" records surround "y", so a removal that stopped at the first match would leave two
  // records.
  p.sessions = {stored_session("x", "1", {1, 0}), stored_session("y", "2", {2, 0}), stored_session("x", "3", {3, 0})};
  unlock_with({p});
  ASSERT_EQ(call("delete_session", R"({"projectId":"p","sessionId":"x"})"), success("null"));
  ASSERT_EQ(project().sessions.size(), 1u);
  EXPECT_EQ(project().sessions[0].id, "y");
}

TEST_F(SessionCommands, NotFoundTexts) {
  unlock_with({stored_project("p", "P")});
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"list_sessions", R"({"projectId":"P"})"},
      {"add_session", R"({"projectId":"P","sessionId":"s","label":"l"})"},
      {"update_session_label", R"({"projectId":"P","sessionId":"s","label":"l"})"},
      {"delete_session", R"({"projectId":"P","sessionId":"s"})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), failure("Project not found: P")) << name;
  EXPECT_EQ(memory(), (std::vector<Project>{stored_project("p", "P")}));
  EXPECT_EQ(disk(), "");

  // With a project present, a locked profile answers "No profile is unlocked" to changes, as the
  // next test shows. The project lookup therefore comes before the save that gives that error.
  lock_with({});
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(call(name, args), failure("Project not found: P")) << name << ": the locked document has no projects";
  }
}

TEST_F(SessionCommands, LockedAndFailedSaveKeepChangesInMemory) {
  Project p = stored_project("p", "P");
  p.sessions = {stored_session("a", "1", {1, 0}), stored_session("b", "2", {2, 0})};

  lock_with({p});
  EXPECT_EQ(add("3", "c"), failure("No profile is unlocked"));
  EXPECT_EQ(call("update_session_label", R"({"projectId":"p","sessionId":"a","label":"A"})"),
            failure("No profile is unlocked"));
  EXPECT_EQ(call("delete_session", R"({"projectId":"p","sessionId":"b"})"), failure("No profile is unlocked"));
  // From a, b: the add gives a, b, "3"; the label turns a into "A"; the delete takes b out. Two
  // records remain, with "3" at index 1.
  Project held = project();
  ASSERT_EQ(held.sessions.size(), 2u);
  EXPECT_EQ(held.sessions[0].label, "A");
  EXPECT_EQ(held.sessions[1].session_id, "3");
  EXPECT_FALSE(std::filesystem::exists(home_.config_dir() / "profiles"));

  unlock_with({p});
  ASSERT_EQ(call("update_session_label", R"({"projectId":"p","sessionId":"a","label":"saved"})"), success("null"));
  // Taken after one good save and before saves are broken, so there is real file content that the
  // failing commands must leave as it was.
  const std::string before = disk();
  break_saves();
  EXPECT_FALSE(add("3", "c").ok);
  EXPECT_FALSE(call("update_session_label", R"({"projectId":"p","sessionId":"a","label":"A"})").ok);
  Answer removed = call("delete_session", R"({"projectId":"p","sessionId":"b"})");
  // rfind with position 0 tests for a prefix. The answer is a JSON string, hence the leading
  // quote, and the rest of the message is left open.
  EXPECT_EQ(removed.json.rfind("\"IO error: ", 0), 0u) << removed.json;
  EXPECT_EQ(disk(), before);
  held = project();
  ASSERT_EQ(held.sessions.size(), 2u);
  EXPECT_EQ(held.sessions[0].label, "A");
  EXPECT_EQ(held.sessions[1].session_id, "3");

  mend_saves();
  // One good save writes the whole document, so the add and delete whose saves failed reach the
  // disk along with this label.
  ASSERT_EQ(call("update_session_label", R"({"projectId":"p","sessionId":"a","label":"B"})"), success("null"));
  EXPECT_EQ(disk_data().projects, memory());
}

}  // namespace
}  // namespace mvd::commands
