#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "platform/services.hpp"
#include "records/form.hpp"
#include "records/reference_link.hpp"
#include "records/session.hpp"
#include "records/settings.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd {

// One project of a profile. Required on reading: id, name, folder_path, description, favorite,
// notes, created_at, updated_at, sessions, links. skip_permissions defaults to false; model,
// max_turns, color and last_launched_at are optional (missing or null give none, written as null).
struct Project {
  std::string id;  // UUID, never changed; commands find a project by exact equality
  std::string name;
  std::string folder_path;
  std::string description;
  bool favorite = false;
  std::string notes;
  bool skip_permissions = false;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::string> color;
  text::Instant created_at;
  text::Instant updated_at;
  std::optional<text::Instant> last_launched_at;
  std::vector<Session> sessions;
  std::vector<ReferenceLink> links;

  bool operator==(const Project&) const = default;
};

// One profile's data document. schema_version and projects are required; a missing settings
// block reads as the default settings.
struct AppData {
  std::uint32_t schema_version = 1;  // kept and written back, never interpreted
  std::vector<Project> projects;
  Settings settings;

  bool operator==(const AppData&) const = default;
};

// Schema version 1, no projects, default settings: the locked state's document and the first
// document of a new profile.
AppData default_app_data();

// A new project: a fresh id, the three texts unchanged, favorite and skip_permissions false,
// empty notes, no model / max_turns / color / last_launched_at, empty lists, and created_at and
// updated_at from one reading of the clock.
Project new_project(std::string name, std::string folder_path, std::string description,
                    platform::Clock& clock, platform::Random& random);

// Deep copies (the records own all their data, so these are plain copies).
Project clone_project(const Project& project);
std::vector<Project> clone_project_list(const std::vector<Project>& projects);

// Removes every project whose id equals `id`, keeping the others in order; answers how many went.
std::size_t remove_project_by_id(std::vector<Project>& projects, std::string_view id);

// The first project in stored order whose id equals `id`, or nullptr.
Project* find_project_by_id(std::vector<Project>& projects, std::string_view id);
const Project* find_project_by_id(const std::vector<Project>& projects, std::string_view id);

// One project object in the given form (command answers of create_project / update_project).
std::string serialize_project(const Project& project, JsonForm form);
// A JSON array of project objects in the given order (the answer of list_projects).
std::string serialize_projects(const std::vector<Project>& projects, JsonForm form);

// Reads one project object from a whole JSON text (Serialization error on failure).
Result<Project> deserialize_project(std::string_view json_text);

// The size of the file form of the data document last read or written, from which the texts
// made of the same document (the project list) are sized before they are written.
json::SizeHint& document_size_hint();

// The file-form text of a document, as save_app_data writes it. Never fails for these records;
// an error would be a Serialization error.
Result<std::string> app_data_to_json_pretty(const AppData& data);

// Reads a data document. From text already read as UTF-8, and from bytes (decrypted content),
// where every JSON string is checked to be valid UTF-8. Same rules and messages otherwise; a
// failure is a Serialization error with the reader's message and position.
Result<AppData> deserialize_app_data(std::string_view json_text);
Result<AppData> deserialize_app_data(std::span<const std::uint8_t> json_bytes);

}  // namespace mvd

namespace mvd::json {

template <>
struct Codec<Project> {
  static constexpr Field<Project> fields[] = {
      required<&Project::id>("id"),
      required<&Project::name>("name"),
      required<&Project::folder_path>("folder_path"),
      required<&Project::description>("description"),
      required<&Project::favorite>("favorite"),
      required<&Project::notes>("notes"),
      defaulted<&Project::skip_permissions>("skip_permissions"),
      optional<&Project::model>("model"),
      optional<&Project::max_turns>("max_turns"),
      optional<&Project::color>("color"),
      required<&Project::created_at>("created_at"),
      required<&Project::updated_at>("updated_at"),
      optional<&Project::last_launched_at>("last_launched_at"),
      required<&Project::sessions>("sessions"),
      required<&Project::links>("links"),
  };
  static bool read(Reader& r, Project& out) { return read_record(r, out, "struct Project", fields); }
  static void write(Writer& w, const Project& v) { write_record(w, v, fields); }
};

template <>
struct Codec<AppData> {
  static constexpr Field<AppData> fields[] = {
      required<&AppData::schema_version>("schema_version"),
      required<&AppData::projects>("projects"),
      defaulted<&AppData::settings>("settings"),
  };
  static bool read(Reader& r, AppData& out) { return read_record(r, out, "struct AppData", fields); }
  static void write(Writer& w, const AppData& v) { write_record(w, v, fields); }
};

}  // namespace mvd::json
