/*
 * Runs the project commands by name with JSON arguments and compares the answer text with what is
 * left in memory and on disk. Most tests set up a fixture state with unlock_with or lock_with,
 * send commands through call, then read memory(), disk() or disk_data() and the fixture clock.
 * That order matters, because unlock_with replaces the stored projects. The locked and failed-save
 * tests show that a change is made in memory before the save is tried, so an error answer does not
 * mean that nothing changed. The last test repeats the main rules over two harness runs that share
 * one home directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_fixture.hpp"
#include "commands/projects.hpp"
#include "json/writer.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {
namespace {

using namespace testing;

// Compared as a whole, in the fixture tests through failure() and in the harness test through
// json::quote, so a change of one character in the command's message fails both. The two literals
// join into one text, and the space that ends the first keeps "the" and "Sessions" apart.
constexpr const char* kDuplicate =
    "A project already exists for this folder. To manage multiple sessions in the same folder, use the "
    "Sessions tab on the existing project.";

// Adds a shortcut for tests that need an existing project but are not about creation itself. The
// project goes through the real command, so it has a generated id and is saved, unlike the
// ready-made ones passed to unlock_with.
class ProjectCommands : public ChangeTest {
 protected:
  // Creates a project through the dispatcher for a fresh real folder; answers its id.
  std::string create(const std::string& name, const std::string& folder_name) {
    // js supplies the quotes around each value, so the raw pieces stop right after the colon. The
    // folder has to be there before the call, since create_project refuses a path where nothing
    // exists.
    Answer answer = call("create_project", R"({"name":)" + js(name) + R"(,"folderPath":)" +
                                               js(folder(folder_name)) + R"(,"description":"d"})");
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(answer.ok) << answer.json;
    const json::Value value = parsed(answer);
    // The pointer refers into value, which is why the parsed answer is kept in a local. An answer
    // without an id gives "" instead of a null dereference.
    const json::Value* id = value.find("id");
    return id != nullptr ? id->as_string() : "";
  }
};

// The sort key is the favourite flag, then the bytes of the lower-cased name, with ties left in
// stored order. "app" (index 4) and "App" (index 6) share the key "app" and keep that order, while
// "apple" (index 5), stored between them, moves behind both.
TEST_F(ProjectCommands, ListOrdersFavouritesFirstThenFullLowerCaseBytes) {
  struct Row {
    const char* name;
    bool favorite;
  };
  // Stored order; the id of each is its index.
  const std::vector<Row> stored = {
      {"beta", false},  {"Éclair", false}, {"zeta", true}, {"Alpha", false}, {"app", false},
      {"apple", false}, {"App", false},    {"zebra", false}, {"2fa", false}, {"ΟΔΟΣ", false},
      {"οδοσ", false},  {"Ärger", false},  {"Yak", true},  {"", false},
  };
  std::vector<Project> projects;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    projects.push_back(stored_project(std::to_string(i), stored[i].name, stored[i].favorite));
  }
  unlock_with(projects);

  Answer answer = call("list_projects");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Favourites by name; then "" first, the digit before letters, App/app in stored order, a prefix
  // before its extensions, ä (C3 A4) and é (C3 A9) after z, and the final sigma ς (CF 82) of "ΟΔΟΣ"
  // before σ (CF 83).
  EXPECT_EQ(column(answer, "name"),
            (std::vector<std::string>{"Yak", "zeta", "", "2fa", "Alpha", "app", "App", "apple", "beta", "zebra",
                                      "Ärger", "Éclair", "ΟΔΟΣ", "οδοσ"}));
  // The order belongs to the answer alone: "Yak" is listed first but stays at index 12 in memory.
  EXPECT_EQ(memory(), projects) << "the stored order is untouched";
  EXPECT_EQ(disk(), "") << "listing writes nothing";
}

// Three spellings of one key in two stored orders rule out a hidden tie-break on the original
// bytes. Such a tie-break would list "APP", "App", "app", giving ids 3, 1, 2 for the first set and
// 2, 3, 1 for the second.
TEST_F(ProjectCommands, EqualNamesKeepStoredOrderWhicheverComesFirst) {
  unlock_with({stored_project("1", "App"), stored_project("2", "app"), stored_project("3", "APP")});
  EXPECT_EQ(column(call("list_projects"), "id"), (std::vector<std::string>{"1", "2", "3"}));
  unlock_with({stored_project("1", "app"), stored_project("2", "APP"), stored_project("3", "App")});
  EXPECT_EQ(column(call("list_projects"), "id"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ProjectCommands, CreateAnswersTheNewProjectAndSavesIt) {
  unlock_with();
  const std::string path = folder("work/app");
  Answer answer = call("create_project", R"({"name":"App","folderPath":)" + js(path) +
                                             R"(,"description":"desc","color":"#10B981"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  json::Value p = parsed(answer);
  EXPECT_EQ(p.find("id")->as_string().size(), 36u);
  EXPECT_EQ(p.find("name")->as_string(), "App");
  EXPECT_EQ(p.find("folder_path")->as_string(), path);
  EXPECT_EQ(p.find("description")->as_string(), "desc");
  EXPECT_EQ(p.find("notes")->as_string(), "");
  EXPECT_FALSE(p.find("favorite")->as_bool());
  EXPECT_FALSE(p.find("skip_permissions")->as_bool());
  // An unset optional field is present with the value null, not left out. If it were left out,
  // find would have no member to point to.
  EXPECT_TRUE(p.find("model")->is_null());
  EXPECT_TRUE(p.find("max_turns")->is_null());
  EXPECT_TRUE(p.find("last_launched_at")->is_null());
  EXPECT_EQ(p.find("color")->as_string(), "#10B981");
  EXPECT_EQ(p.find("created_at")->as_string(), p.find("updated_at")->as_string());
  // Two separate readings could still print as equal texts, so the count is checked as well.
  EXPECT_EQ(clock_.readings(), 1) << "created_at and updated_at share one reading";
  EXPECT_EQ(p.find("sessions")->as_array().size(), 0u);
  EXPECT_EQ(p.find("links")->as_array().size(), 0u);

  // ASSERT stops the test here, because memory()[0] below is out of bounds on an empty list.
  ASSERT_EQ(memory().size(), 1u);
  // The answer has to be the command form of the very project that was stored, which also covers
  // fields not looked at one by one above.
  EXPECT_EQ(serialize_project(memory()[0], JsonForm::Command), answer.json);
  EXPECT_EQ(disk_data().projects, memory());
}

// A missing colour, null and "" all end up as null. Other text is stored exactly as sent, with
// leading spaces kept and no check that it names a colour. Create and update are both held to
// this.
TEST_F(ProjectCommands, ColourRule) {
  unlock_with();
  struct Case {
    const char* color_member;  // the member as sent, or "" for none
    const char* stored;        // the JSON stored
  };
  const Case cases[] = {
      {"", "null"},
      {R"(,"color":null)", "null"},
      {R"(,"color":"")", "null"},
      {R"(,"color":"  red")", R"("  red")"},
      {R"(,"color":"not a colour")", R"("not a colour")"},
  };
  // Numbers the folders c0, c1 and so on. With a shared folder the second create would be refused
  // as a duplicate.
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = folder("c" + std::to_string(n++));
    // color_member brings its own leading comma, so an empty one still leaves valid JSON before
    // the closing brace.
    Answer created = call("create_project", R"({"name":"n","folderPath":)" + js(path) +
                                                R"(,"description":"")" + c.color_member + "}");
    ASSERT_TRUE(created.ok) << created.json;
    // find points into the temporary that parsed returns. That temporary lives until the end of
    // the full expression, so the pointer must be used within the same statement.
    EXPECT_EQ(json::to_json(*parsed(created).find("color"), json::Form::Command), c.stored) << c.color_member;
    const std::string id = parsed(created).find("id")->as_string();
    // "/x" does for each row, because update_project tests neither that the folder exists nor that
    // another project has it.
    Answer updated = call("update_project", R"({"id":)" + js(id) + R"(,"name":"n","folderPath":"/x","description":"")" +
                                                c.color_member + "}");
    ASSERT_TRUE(updated.ok) << updated.json;
    EXPECT_EQ(json::to_json(*parsed(updated).find("color"), json::Form::Command), c.stored) << c.color_member;
  }
}

TEST_F(ProjectCommands, CreateTestsThatSomethingIsAtThePath) {
  unlock_with();
  const std::string file = folder("files") + "/plain.txt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before create_project looks for it.
  std::ofstream(file) << "x";
  const std::string missing = home_text() + "/no/such/folder";
  // A file passes: the test is only that an entry exists.
  EXPECT_TRUE(call("create_project", R"({"name":"f","folderPath":)" + js(file) + R"(,"description":""})").ok);
  // The message repeats the path as it was sent: the empty path leaves nothing after the colon and
  // space, and the trailing slash of the third is kept.
  for (const std::string& path : {missing, std::string(""), missing + "/"}) {
    EXPECT_EQ(call("create_project", R"({"name":"m","folderPath":)" + js(path) + R"(,"description":""})"),
              failure("Folder not found: " + path))
        << path;
  }
  // A dangling link names nothing once followed.
  std::filesystem::create_symlink(missing, home_.home() / "dangling");
  const std::string dangling = home_text() + "/dangling";
  // The link itself is an entry in the home folder, so a test that did not follow links would
  // accept it.
  EXPECT_EQ(call("create_project", R"({"name":"m","folderPath":)" + js(dangling) + R"(,"description":""})"),
            failure("Folder not found: " + dangling));
  // The one project is that of the plain file; the four refused calls added nothing.
  EXPECT_EQ(memory().size(), 1u);
}

// Two folders are duplicates when their comparison forms are equal. The form drops trailing
// slashes and backslashes, then lower-cases the rest; inner separators stay as written, and a
// parent folder does not match its child.
TEST_F(ProjectCommands, DuplicateFolderIgnoresTrailingSeparatorsAndCase) {
  // Real folders for the new paths; the stored paths need not exist.
  const std::string home = home_text();
  folder("Work/Proj");
  folder("Été/ΟΔΟΣ");
  folder("Straße");
  struct Case {
    std::string stored;
    std::string created;
    bool duplicate;
  };
  // In the fourth row the stored path ends in slash, backslash, slash, backslash; all four go and
  // "/Work/Proj" is left, a match. "ΟΔΟΣ" lower-cases to "οδος" with a final sigma, so it equals
  // "ÉTÉ/οδος" lower-cased but not "été/οδοσ". "Straße" keeps its ß while "STRASSE" becomes
  // "strasse", so those two differ.
  const Case cases[] = {
      {home + "/Work/Proj", home + "/Work/Proj", true},
      {home + "/Work/Proj", home + "/Work/Proj/", true},
      {home + "/Work/Proj", home + "/Work/Proj//", true},
      {home + "/Work/Proj/\\/\\", home + "/Work/Proj", true},
      {text::lower_key(home + "/WORK/PROJ"), home + "/Work/Proj/", true},
      {home + "/Work/Proj", home + "/Work", false},
      {home + "\\Work\\Proj", home + "/Work/Proj", false},  // inner separators differ
      {home + "/Work//Proj", home + "/Work/Proj", false},
      {home + "/ÉTÉ/οδος", home + "/Été/ΟΔΟΣ", true},     // full mapping, final sigma
      {home + "/été/οδοσ", home + "/Été/ΟΔΟΣ", false},    // σ is not the final form ς
      {home + "/STRASSE", home + "/Straße", false},        // lower-casing, not case folding
      {"/", home + "/Work/Proj", false},
  };
  for (const Case& c : cases) {
    // Replaces the whole list for each row, so projects accepted by earlier rows cannot cause a
    // duplicate, and the expected size is 1 after a refusal and 2 after a success.
    unlock_with({stored_project("old", "old", false, c.stored)});
    Answer answer = call("create_project", R"({"name":"new","folderPath":)" + js(c.created) + R"(,"description":""})");
    if (c.duplicate) {
      EXPECT_EQ(answer, failure(kDuplicate)) << c.stored << " / " << c.created;
      EXPECT_EQ(memory().size(), 1u);
    } else {
      EXPECT_TRUE(answer.ok) << c.stored << " / " << c.created << ": " << answer.json;
      EXPECT_EQ(memory().size(), 2u);
    }
  }
  // Only trailing separators go: a path made of separators alone becomes the empty text.
  EXPECT_EQ(folder_comparison_form("/\\//"), "");
  // The result is a key for comparing, not a path to open: case and trailing separators are lost,
  // while the two kinds of inner separator stay distinct, as the last check shows.
  EXPECT_EQ(folder_comparison_form("C:\\Work\\Proj\\"), "c:\\work\\proj");
  EXPECT_EQ(folder_comparison_form("C:\\Work\\Proj\\"), folder_comparison_form("c:\\work\\proj"));
  EXPECT_NE(folder_comparison_form("C:/Work/Proj"), folder_comparison_form("c:\\work\\proj"));
}

// Ids are matched exactly, so "ABC" does not find "abc", and the message gives the id as the
// caller wrote it.
TEST_F(ProjectCommands, NotFoundTexts) {
  unlock_with({stored_project("abc", "A")});
  const std::string unknown = "ABC";  // differs only in case
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"update_project", R"({"id":"ABC","name":"n","folderPath":"/x","description":""})"},
      {"delete_project", R"({"id":"ABC"})"},
      {"toggle_favorite", R"({"id":"ABC"})"},
      {"toggle_skip_permissions", R"({"id":"ABC"})"},
      {"set_project_model", R"({"id":"ABC","model":"m"})"},
      {"set_project_max_turns", R"({"id":"ABC","maxTurns":3})"},
      {"update_project_notes", R"({"id":"ABC","notes":"n"})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(call(name, args), failure("Project not found: " + unknown)) << name;
  }
  EXPECT_EQ(memory(), (std::vector<Project>{stored_project("abc", "A")}));
  EXPECT_EQ(disk(), "") << "a miss saves nothing";
  // The project is looked up before the clock is read, so a miss uses up no reading.
  EXPECT_EQ(clock_.readings(), 0);
}

// Each of these commands takes a fresh reading for updated_at, leaves created_at alone and saves.
// The toggles answer the new value, so two in a row give true and then false; the setters answer
// null.
TEST_F(ProjectCommands, UpdatedAtRules) {
  unlock_with();
  const std::string id = create("P", "p");
  // A copy, so the commands below cannot alter the baseline they are compared with.
  const Project created = memory()[0];

  struct Case {
    std::string name;
    std::string args;
    std::string answer;
  };
  // Left without a closing brace, so that each case can add its own members and then close the
  // object.
  const std::string idm = R"({"id":)" + js(id);
  // The second set_project_max_turns leaves maxTurns out altogether, and the call still succeeds.
  const std::vector<Case> cases = {
      {"toggle_favorite", idm + "}", "true"},
      {"toggle_favorite", idm + "}", "false"},
      {"toggle_skip_permissions", idm + "}", "true"},
      {"toggle_skip_permissions", idm + "}", "false"},
      {"set_project_model", idm + R"(,"model":""})", "null"},
      {"set_project_model", idm + R"(,"model":null})", "null"},
      {"set_project_max_turns", idm + R"(,"maxTurns":0})", "null"},
      {"set_project_max_turns", idm + "}", "null"},
      {"update_project_notes", idm + R"(,"notes":"line\nbreak"})", "null"},
  };
  text::Instant previous = created.updated_at;
  for (const Case& c : cases) {
    Answer answer = call(c.name, c.args);
    EXPECT_EQ(answer, success(c.answer)) << c.name << " " << c.args;
    const Project now = memory()[0];
    EXPECT_EQ(now.updated_at, clock_.last()) << c.name << ": its own reading";
    // Equality with the last reading would also hold if no new reading had been taken; being later
    // than the previous value shows that one was.
    EXPECT_GT(now.updated_at, previous) << c.name;
    EXPECT_EQ(now.created_at, created.created_at);
    EXPECT_EQ(disk_data().projects[0], now) << c.name << ": saved";
    previous = now.updated_at;
  }
}

// For the model and the turn limit, only null clears the field. An empty model and a limit of 0
// are stored values distinct from "not set", unlike colour, where "" turns into null. Spaces
// around a model are kept.
TEST_F(ProjectCommands, FieldValuesStoredAsGiven) {
  unlock_with();
  const std::string id = create("P", "p");
  const std::string idm = R"({"id":)" + js(id);
  ASSERT_TRUE(call("set_project_model", idm + R"(,"model":""})").ok);
  EXPECT_EQ(memory()[0].model, std::optional<std::string>(""));
  ASSERT_TRUE(call("set_project_model", idm + R"(,"model":" opus "})").ok);
  EXPECT_EQ(memory()[0].model, std::optional<std::string>(" opus "));
  ASSERT_TRUE(call("set_project_model", idm + R"(,"model":null})").ok);
  EXPECT_EQ(memory()[0].model, std::nullopt);
  ASSERT_TRUE(call("set_project_max_turns", idm + R"(,"maxTurns":0})").ok);
  EXPECT_EQ(memory()[0].max_turns, std::optional<std::uint32_t>(0));
  // 4294967295 is 2^32 - 1, the largest value a std::uint32_t holds, so this is the upper end of
  // the range and must not wrap or be cut.
  ASSERT_TRUE(call("set_project_max_turns", idm + R"(,"maxTurns":4294967295})").ok);
  EXPECT_EQ(memory()[0].max_turns, std::optional<std::uint32_t>(4294967295u));
  ASSERT_TRUE(call("set_project_max_turns", idm + R"(,"maxTurns":null})").ok);
  EXPECT_EQ(memory()[0].max_turns, std::nullopt);
  EXPECT_EQ(disk_data().projects, memory());
}

// update_project takes the folder as plain text. It accepts a folder that create_project would
// refuse, whether because another project has it or because nothing exists there.
TEST_F(ProjectCommands, UpdateReplacesTextsWithoutFolderOrDuplicateTests) {
  unlock_with();
  const std::string a = create("A", "a");
  const std::string b = create("B", "b");
  // Both values are copied before the update, because the list in memory is about to change.
  const Project before = memory()[0];
  const std::string elsewhere = memory()[1].folder_path;
  Answer answer = call("update_project", R"({"id":)" + js(a) + R"(,"name":" Ä ","folderPath":)" + js(elsewhere) +
                                             R"(,"description":""})");
  ASSERT_TRUE(answer.ok) << answer.json;
  Project after = memory()[0];
  EXPECT_EQ(after.name, " Ä ");
  EXPECT_EQ(after.folder_path, elsewhere) << "another project's folder is accepted";
  EXPECT_EQ(after.updated_at, clock_.last());
  EXPECT_NE(after.updated_at, before.updated_at);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(serialize_project(after, JsonForm::Command), answer.json) << "the answer holds the new updated_at";

  EXPECT_TRUE(call("update_project", R"({"id":)" + js(b) +
                                         R"(,"name":"B","folderPath":"/does/not/exist","description":""})")
                  .ok);
  EXPECT_EQ(memory()[1].folder_path, "/does/not/exist");
}

// Ids in stored data may repeat. With a, x, b, x stored, one delete removes both x entries and
// leaves a, b; a second delete then finds nothing, answers the not-found text and leaves the file
// as it was.
TEST_F(ProjectCommands, DeleteRemovesEveryProjectWithTheIdAndKeepsTheOrder) {
  unlock_with({stored_project("a", "A"), stored_project("x", "X1"), stored_project("b", "B"),
               stored_project("x", "X2")});
  EXPECT_EQ(call("delete_project", R"({"id":"x"})"), success("null"));
  EXPECT_EQ(memory(), (std::vector<Project>{stored_project("a", "A"), stored_project("b", "B")}));
  EXPECT_EQ(disk_data().projects, memory());

  const std::string saved = disk();
  EXPECT_EQ(call("delete_project", R"({"id":"x"})"), failure("Project not found: x"));
  EXPECT_EQ(disk(), saved);
  EXPECT_EQ(clock_.readings(), 0) << "delete does not touch updated_at";
}

// What each changing command leaves in memory and on disk when no profile is unlocked.
TEST_F(ProjectCommands, LockedStateKeepsChangesInMemoryAndWritesNothing) {
  // The commands run in sequence on one project, and their effects are checked together after the
  // loop.
  lock_with({stored_project("p", "P")});
  const std::string f = folder("new");
  struct Case {
    std::string name;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"toggle_favorite", R"({"id":"p"})"},
      {"toggle_skip_permissions", R"({"id":"p"})"},
      {"set_project_model", R"({"id":"p","model":"m"})"},
      {"set_project_max_turns", R"({"id":"p","maxTurns":7})"},
      {"update_project_notes", R"({"id":"p","notes":"kept"})"},
      {"update_project", R"({"id":"p","name":"Q","folderPath":"/q","description":"dq","color":"c"})"},
      {"create_project", R"({"name":"N","folderPath":)" + js(f) + R"(,"description":""})"},
  };
  for (const Case& c : cases) {
    // This error comes from the save, after the change is made. A caller that sees it cannot
    // assume that the project is as it was.
    EXPECT_EQ(call(c.name, c.args), failure("No profile is unlocked")) << c.name;
  }
  std::vector<Project> held = memory();
  // The second project is the one create_project appended although it answered with a failure.
  ASSERT_EQ(held.size(), 2u);
  const Project& p = held[0];
  EXPECT_TRUE(p.favorite);
  EXPECT_TRUE(p.skip_permissions);
  EXPECT_EQ(p.model, std::optional<std::string>("m"));
  EXPECT_EQ(p.max_turns, std::optional<std::uint32_t>(7));
  EXPECT_EQ(p.notes, "kept");
  EXPECT_EQ(p.name, "Q");
  EXPECT_EQ(p.color, std::optional<std::string>("c"));
  EXPECT_GT(p.updated_at, stored_project("p", "P").updated_at);
  EXPECT_LT(p.updated_at, held[1].created_at) << "set by the last change of p, before create_project";
  EXPECT_EQ(held[1].name, "N");
  EXPECT_EQ(column(call("list_projects"), "name"), (std::vector<std::string>{"Q", "N"}))
      << "the locked document lists what was appended (Q is now a favourite)";

  // Delete follows the same pattern: it reports the error, yet p is gone from memory and only the
  // created project is left.
  EXPECT_EQ(call("delete_project", R"({"id":"p"})"), failure("No profile is unlocked"));
  EXPECT_EQ(memory().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home_.config_dir() / "profiles")) << "nothing is written";
}

// What each changing command leaves in memory and on disk when the save fails, and that the next
// successful save writes it all.
TEST_F(ProjectCommands, FailedSaveKeepsChangesForTheNextSave) {
  // One project is saved while saving still works, which gives the file a known content to compare
  // with after each failure.
  unlock_with();
  const std::string id = create("P", "p");
  const std::string before = disk();
  break_saves();
  const std::string f = folder("second");
  const std::string idm = R"({"id":)" + js(id);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"toggle_favorite", idm + "}"},
      {"toggle_skip_permissions", idm + "}"},
      {"set_project_model", idm + R"(,"model":"m"})"},
      {"set_project_max_turns", idm + R"(,"maxTurns":7})"},
      {"update_project_notes", idm + R"(,"notes":"kept"})"},
      {"update_project", idm + R"(,"name":"Q","folderPath":"/q","description":"dq"})"},
      {"create_project", R"({"name":"N","folderPath":)" + js(f) + R"(,"description":""})"},
  };
  for (const auto& [name, args] : cases) {
    Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // includes the opening quote because the answer is a JSON string; the text after it is not
    // checked.
    EXPECT_EQ(answer.json.rfind("\"IO error: ", 0), 0u) << name << ": " << answer.json;
    EXPECT_EQ(disk(), before) << name << ": the data file is unchanged";
  }
  std::vector<Project> held = memory();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].favorite);
  EXPECT_TRUE(held[0].skip_permissions);
  EXPECT_EQ(held[0].notes, "kept");
  EXPECT_EQ(held[0].name, "Q");
  EXPECT_EQ(held[1].name, "N");

  mend_saves();
  const std::string other = held[1].id;
  // A save writes the whole list, not just the project that was changed. A new note on the second
  // project therefore also brings the pending changes of the first to disk.
  ASSERT_EQ(call("update_project_notes", R"({"id":)" + js(other) + R"(,"notes":"now"})"), success("null"));
  EXPECT_EQ(disk_data().projects, memory()) << "the next save writes every earlier change";

  // The file now holds both projects. After the failed delete it must still hold both, while
  // memory holds one.
  const std::string two = disk();
  break_saves();
  Answer deleted = call("delete_project", R"({"id":)" + js(other) + "}");
  EXPECT_EQ(deleted.json.rfind("\"IO error: ", 0), 0u) << deleted.json;
  EXPECT_EQ(memory().size(), 1u) << "the removal stays in memory";
  EXPECT_EQ(disk(), two);
}

// The same commands driven from outside through morvathdeck-call, across two runs on one home.
TEST(ProjectScenario, ThroughTheCallHarness) {
  // Declared outside the two run blocks, so the directory outlives the first run and the second
  // finds the same files.
  mvd::testing::TempHome home;
  const std::string h = home.home().string();
  // create_project needs existing folders, so they are made up front. "gone" is not among them,
  // which is why that call below gets the not-found error.
  for (const char* f : {"b", "c", "Work/Proj", "x/y", "later"}) std::filesystem::create_directories(home.home() / f);
  auto line = [](const std::string& verdict, const std::string& json_text) { return verdict + " " + json_text; };
  std::string profile;
  std::string data_before;
  {
    mvd::testing::Harness run(mvd::testing::harness_environment(home));
    mvd::testing::Reply created = run.call("create_profile", R"({"name":"Me"})");
    ASSERT_TRUE(created.ok) << created.line;
    // The reply's JSON is wrapped as a successful answer so that parsed and column, written for
    // the fixture's answers, can read it too.
    profile = parsed({true, created.json}).find("id")->as_string();
    ASSERT_TRUE(run.call("unlock_profile", R"({"profileId":)" + js(profile) + "}").ok);

    // Filled in creation order: index 0 is beta, 1 is Éclair and 2 is zeta.
    std::vector<std::string> ids;
    for (const auto& [name, f] : std::vector<std::pair<std::string, std::string>>{
             {"beta", "b"}, {"Éclair", "c"}, {"zeta", "Work/Proj"}}) {
      mvd::testing::Reply r = run.call("create_project", R"({"name":)" + js(name) + R"(,"folderPath":)" +
                                                             js(h + "/" + f) + R"(,"description":""})");
      ASSERT_TRUE(r.ok) << r.line;
      ids.push_back(parsed({true, r.json}).find("id")->as_string());
    }
    // Names the folder of zeta with a trailing slash, which the comparison ignores.
    EXPECT_EQ(run.call("create_project", R"({"name":"d","folderPath":)" + js(h + "/Work/Proj/") +
                                             R"(,"description":""})")
                  .line,
              line("err", json::quote(kDuplicate)));
    // A stored folder with other case and a trailing backslash still takes x/y.
    ASSERT_TRUE(run.call("update_project", R"({"id":)" + js(ids[0]) + R"(,"name":"beta","folderPath":)" +
                                               js(h + "/X/Y\\") + R"(,"description":""})")
                    .ok);
    // The stored "/X/Y\" loses its backslash and is lower-cased, giving the same form as "/x/y".
    // That folder does exist, so the refusal can only come from the duplicate test.
    EXPECT_EQ(run.call("create_project", R"({"name":"d","folderPath":)" + js(h + "/x/y") + R"(,"description":""})")
                  .line,
              line("err", json::quote(kDuplicate)));
    EXPECT_EQ(run.call("create_project", R"({"name":"d","folderPath":)" + js(h + "/gone") + R"(,"description":""})")
                  .line,
              line("err", json::quote("Folder not found: " + h + "/gone")));

    EXPECT_EQ(run.call("toggle_favorite", R"({"id":)" + js(ids[2]) + "}").line, "ok true");
    EXPECT_EQ(run.call("toggle_favorite", R"({"id":"nope"})").line, line("err", R"("Project not found: nope")"));
    EXPECT_EQ(run.call("set_project_max_turns", R"({"id":"nope","maxTurns":1})").line,
              line("err", R"("Project not found: nope")"));
    mvd::testing::Reply listed = run.call("list_projects", "");
    ASSERT_TRUE(listed.ok) << listed.line;
    // zeta leads as the favourite. "Éclair" follows "beta" because its first byte, C3, is greater
    // than that of "b".
    EXPECT_EQ(column({true, listed.json}, "name"), (std::vector<std::string>{"zeta", "beta", "Éclair"}));
    EXPECT_EQ(run.finish(), 0);
  }
  const std::filesystem::path data = home.config_dir() / "profiles" / profile / "data.json";
  data_before = mvd::testing::read_file_text(data);
  auto stored = deserialize_app_data(data_before);
  ASSERT_TRUE(stored.ok());
  // Only the three accepted projects were saved; the refused creates left no trace in the file.
  ASSERT_EQ(stored->projects.size(), 3u);
  EXPECT_EQ(stored->projects[0].name, "beta") << "stored in creation order";
  EXPECT_TRUE(stored->projects[2].favorite);

  // A second run, nothing unlocked: the new project lives in memory only.
  {
    mvd::testing::Harness run(mvd::testing::harness_environment(home));
    // The first run's projects are still on disk, but with no profile unlocked the list starts
    // empty.
    EXPECT_EQ(run.call("list_projects", "").line, "ok []");
    EXPECT_EQ(run.call("create_project", R"({"name":"L","folderPath":)" + js(h + "/later") + R"(,"description":""})")
                  .line,
              line("err", R"("No profile is unlocked")"));
    // The create above answered with an error, yet its project is in this run's list.
    EXPECT_EQ(column({true, run.call("list_projects", "").json}, "name"), (std::vector<std::string>{"L"}));
    EXPECT_EQ(run.finish(), 0);
  }
  // Compared as whole text, so even a rewrite of the same projects in another layout would fail
  // here.
  EXPECT_EQ(mvd::testing::read_file_text(data), data_before);
}

}  // namespace
}  // namespace mvd::commands
