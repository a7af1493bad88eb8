/*
 * Checks the common path by which commands change the document: find an item by id, change it in
 * memory, make the answer, then save the whole document. How far a call gets decides what remains:
 * a refused change saves nothing, a failed save leaves the change in memory, and an answer that
 * throws takes the change back. The tests run change_project and change_data on context_ and
 * compare the projects in memory with the data file. Unlocking through unlock_with writes no file,
 * so a file on disk means that a save took place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "commands/change.hpp"
#include "storage/envelope.hpp"
#include "support/command_fixture.hpp"

namespace mvd::commands {
namespace {

using namespace testing;

class ChangeShape : public ChangeTest {
 protected:
  // A change that renames the project and answers its new name.
  Result<std::string> rename(std::string_view id, std::string name) {
    return change_project(context_, id, [&](Project& project) -> Result<std::string> {
      project.name = name;
      return project.name;
    });
  }
};

TEST_F(ChangeShape, FindsByExactIdFirstMatch) {
  // The ids repeat on purpose, for projects, sessions and links alike: the labels and names tell
  // which entry was found, and the first in list order must win.
  Project p = stored_project("a", "first");
  Session s1, s2;
  s1.id = "s";
  s1.label = "one";
  s2.id = "s";
  s2.label = "two";
  p.sessions = {s1, s2};
  ReferenceLink l1, l2;
  l1.id = "l";
  l1.label = "one";
  l2.id = "l";
  l2.label = "two";
  p.links = {l1, l2};
  AppStateFields fields;
  fields.data.projects = {p, stored_project("A", "upper"), stored_project("a", "second")};

  ASSERT_TRUE(find_project(fields, "a").ok());
  EXPECT_EQ(find_project(fields, "a").value()->name, "first");
  EXPECT_EQ(find_project(fields, "A").value()->name, "upper");
  // Ids are compared exactly: spaces are not trimmed, and an empty id matches nothing here. The
  // error repeats the id as it was given.
  for (std::string_view miss : {"a ", " a", "", "b"}) {
    Result<Project*> r = find_project(fields, miss);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), "Project not found: " + std::string(miss));
  }
  Project& found = *find_project(fields, "a").value();
  EXPECT_EQ(find_session(found, "s").value()->label, "one");
  EXPECT_EQ(app_error_display(find_session(found, "S").error()), "Session not found: S");
  EXPECT_EQ(find_link(found, "l").value()->label, "one");
  EXPECT_EQ(app_error_display(find_link(found, "L").error()), "Link not found: L");
  EXPECT_EQ(find_link(found, "L").error().kind, AppError::Kind::Message);
}

TEST_F(ChangeShape, SavesTheWholeDocumentAfterTheChange) {
  unlock_with({stored_project("a", "A"), stored_project("b", "B")});
  Result<std::string> r = rename("b", "renamed");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "renamed");
  AppData expected = default_app_data();
  // Project a was not touched but must be in the file too, since a save writes the whole document
  // and not just the changed project.
  expected.projects = {stored_project("a", "A"), stored_project("b", "renamed")};
  EXPECT_EQ(disk_data(), expected);
  auto text = app_data_to_json_pretty(expected);
  ASSERT_TRUE(text.ok());
  // Comparing parsed data would accept any layout, so the exact text is compared as well.
  EXPECT_EQ(disk(), text.value()) << "the file form, as save_app_data writes it";
}

TEST_F(ChangeShape, AMissOrAFailedChangeSavesNothing) {
  unlock_with({stored_project("a", "A")});
  EXPECT_EQ(app_error_display(rename("x", "n").error()), "Project not found: x");
  Status failed = change_data(context_, [](AppStateFields&) -> Status { return AppError::message("refused"); });
  EXPECT_EQ(app_error_display(failed.error()), "refused");
  // Even the profile's folder is missing, so neither the unknown id nor the refused change got as
  // far as saving.
  EXPECT_FALSE(std::filesystem::exists(profile_dir()));
}

TEST_F(ChangeShape, LockedFailsAfterTheChangeAndKeepsIt) {
  lock_with({stored_project("a", "A")});
  Result<std::string> r = rename("a", "changed");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::message("No profile is unlocked"));
  // The lock is noticed only after the change has run, so the new name stays in memory although
  // the call fails.
  EXPECT_EQ(memory()[0].name, "changed");
  EXPECT_FALSE(std::filesystem::exists(home_.config_dir()));

  // A command that must test before changing anything uses require_unlocked inside its change.
  Status early = change_data(context_, [](AppStateFields& fields) -> Status {
    if (Status unlocked = require_unlocked(fields); !unlocked.ok()) return unlocked;
    // Not reached while locked: the check above returns first, so the setting keeps its default,
    // unlike the name in the first half of this test.
    fields.data.settings.lock_timeout_minutes = 99;
    return {};
  });
  EXPECT_EQ(early.error(), AppError::message("No profile is unlocked"));
  EXPECT_EQ(state_.lock()->data.settings.lock_timeout_minutes, default_app_data().settings.lock_timeout_minutes);
}

TEST_F(ChangeShape, FailedSaveKeepsTheChangeUntilTheNextSave) {
  unlock_with({stored_project("a", "A"), stored_project("b", "B")});
  ASSERT_TRUE(rename("a", "saved").ok());
  const std::string saved = disk();

  break_saves();
  Result<std::string> r = rename("b", "pending");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
  EXPECT_EQ(memory()[1].name, "pending");
  EXPECT_EQ(disk(), saved);

  mend_saves();
  // This call changes only project a, but its save writes everything in memory and so carries the
  // pending name of b to disk.
  ASSERT_TRUE(rename("a", "again").ok());
  EXPECT_EQ(disk_data().projects, memory());
  EXPECT_EQ(disk_data().projects[1].name, "pending");
}

TEST_F(ChangeShape, SavesUnderTheHeldKey) {
  unlock_with({stored_project("a", "A")});
  Result<ProfileKey> key = storage::new_profile_key("2468");
  ASSERT_TRUE(key.ok());
  // Holding a key in the state is what makes the next save seal the document; the rename itself is
  // no different from one on a plain profile.
  state_.lock()->profile_key = key.value();

  ASSERT_TRUE(rename("a", "secret name").ok());
  EXPECT_EQ(disk().find("secret name"), std::string::npos) << "the document is sealed";
  std::optional<storage::EncryptedFile> file = storage::read_encrypted_file(kProfile);
  ASSERT_TRUE(file.has_value());
  // The file carries the hash of the held key, so the save used that key, and the PIN it was made
  // from opens the file.
  EXPECT_EQ(file->pin_hash, key->pin_hash);
  auto opened = storage::decrypt_app_data(*file, "2468");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->data.projects, memory());
}

// A command that answers the page: its answer is made before the save, with room for it (and the
// byte after it) in the text the caller appends it to; an answer that cannot be made takes the
// change back, and nothing is saved.
TEST_F(ChangeShape, TheAnswerIsMadeBeforeTheSave) {
  unlock_with({stored_project("a", "A")});
  // Not empty, so the test can see that room is reserved behind the existing text while the text
  // itself stays unchanged.
  std::string out = "in front";
  context_.answer_text = &out;
  // Starts as true so that the check below also fails if quoted_name is never called.
  bool saved_first = true;
  const auto rename_to = [](std::string name) {
    // Captures name by value, because the parameter is gone by the time the returned function
    // runs.
    return [name](Project& project) -> Result<std::string> {
      project.name = name;
      return project.name;
    };
  };
  const auto quoted_name = [&](const std::string& name) {
    saved_first = std::filesystem::exists(data_file());
    return json::quote(name);
  };
  Result<std::string> r = change_project(context_, "a", rename_to("renamed"), quoted_name);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "\"renamed\"");
  EXPECT_FALSE(saved_first);
  EXPECT_EQ(disk_data().projects, memory());
  EXPECT_EQ(out, "in front");
  // 8 bytes in front, 9 for the quoted name and 1 more: room for at least 18, so the caller can
  // append the answer without another allocation.
  EXPECT_GE(out.capacity(), out.size() + r.value().size() + 1);

  const auto cannot = [](const std::string&) -> std::string { throw std::bad_alloc(); };
  EXPECT_THROW((void)change_project(context_, "a", rename_to("lost"), cannot), std::bad_alloc);
  // Cleared because context_ outlives the local string it points to.
  context_.answer_text = nullptr;
  // The change to "lost" had already been made when the answer threw; memory is back at the
  // earlier name and still matches the file.
  EXPECT_EQ(memory()[0].name, "renamed");
  EXPECT_EQ(disk_data().projects, memory());
}

}  // namespace
}  // namespace mvd::commands
