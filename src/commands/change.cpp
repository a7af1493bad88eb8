/*
 * Looks up the records a command names, saves the unlocked document and words the simplest
 * answers. The finders hand out pointers into the document itself, so a change made through one is
 * what the next save writes, and the pointer must not be kept once entries are added or removed.
 * Both save_unlocked forms test for an unlocked profile before they touch the disk.
 */
#include "commands/change.hpp"

#include <string>

#include "storage/profile_data.hpp"

namespace mvd::commands {

AppError link_not_found(std::string_view link_id) {
  std::string text = "Link not found: ";
  text += link_id;
  return AppError::message(std::move(text));
}

Result<Project*> find_project(AppStateFields& fields, std::string_view id) {
  Project* project = find_project_by_id(fields.data.projects, id);
  if (project == nullptr) return AppError::project_not_found(std::string(id));
  return project;
}

Result<Session*> find_session(Project& project, std::string_view id) {
  for (Session& session : project.sessions) {
    // The loop runs over references, so this is the address of the stored session and not of a
    // copy that ends with the loop.
    if (session.id == id) return &session;
  }
  return AppError::session_not_found(std::string(id));
}

Result<ReferenceLink*> find_link(Project& project, std::string_view id) {
  for (ReferenceLink& link : project.links) {
    if (link.id == id) return &link;
  }
  return link_not_found(id);
}

Status require_unlocked(const AppStateFields& fields) {
  if (!fields.active_profile_id) return AppError::message(std::string(kNoProfileUnlocked));
  return {};
}

Status save_unlocked(AppStateFields& fields, platform::Random& random) {
  if (Status unlocked = require_unlocked(fields); !unlocked.ok()) return unlocked;
  Result<storage::Folder> config = storage::open_unlocked_config(fields.profile_folder);
  if (!config) return std::move(config).error();
  return storage::save_unlocked_profile(*config, fields, fields.data, fields.profile_key, random);
}

Status save_unlocked(const storage::Folder& config, AppStateFields& fields, platform::Random& random) {
  if (Status unlocked = require_unlocked(fields); !unlocked.ok()) return unlocked;
  return storage::save_unlocked_profile(config, fields, fields.data, fields.profile_key, random);
}

void touch(Project& project, platform::Clock& clock) { project.updated_at = clock.now_utc(); }

Result<std::string> answer_null(const Status& status) {
  if (!status.ok()) return status.error();
  return null_json();
}

Result<std::string> answer_bool(const Result<bool>& value) {
  if (!value.ok()) return value.error();
  return bool_json(value.value());
}

std::string null_json() { return "null"; }

std::string bool_json(bool value) { return value ? "true" : "false"; }

void make_room_for_answer(Context& context, std::size_t size) {
  if (context.answer_text == nullptr) return;
  std::string& text = *context.answer_text;
  // With 20 bytes in the text and an answer of 4, room is made for 25. reserve may throw, so it
  // has to run before the save, while the change can still be taken back.
  text.reserve(text.size() + size + 1);
}

}  // namespace mvd::commands
