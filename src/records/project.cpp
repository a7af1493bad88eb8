/*
 * Builds, copies, finds and removes project records in memory, and turns them and the whole data
 * document into JSON text and back. Writing goes through the JSON layer's document writer, reading
 * through read_whole, which hands a reader failure back as an error value. Lists are changed in
 * place and belong to the caller.
 */
#include "records/project.hpp"

#include <algorithm>

#include "records/read_document.hpp"
#include "text/uuid.hpp"

namespace mvd {

// Filled by position, so the order of these values must follow the field order of AppData.
AppData default_app_data() { return AppData{1, {}, default_settings()}; }

Project new_project(std::string name, std::string folder_path, std::string description,
                    platform::Clock& clock, platform::Random& random) {
  Project p;
  p.id = text::new_uuid_v4(random);
  p.name = std::move(name);
  p.folder_path = std::move(folder_path);
  p.description = std::move(description);
  p.created_at = clock.now_utc();
  p.updated_at = p.created_at;  // one reading for both
  return p;
}

Project clone_project(const Project& project) { return project; }

std::vector<Project> clone_project_list(const std::vector<Project>& projects) { return projects; }

std::size_t remove_project_by_id(std::vector<Project>& projects, std::string_view id) {
  return std::erase_if(projects, [&](const Project& p) { return p.id == id; });
}

Project* find_project_by_id(std::vector<Project>& projects, std::string_view id) {
  auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
  // Points into the caller's vector, so adding or removing projects can leave the pointer
  // dangling.
  return it == projects.end() ? nullptr : &*it;
}

const Project* find_project_by_id(const std::vector<Project>& projects, std::string_view id) {
  auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
  return it == projects.end() ? nullptr : &*it;
}

std::string serialize_project(const Project& project, JsonForm form) {
  return json::write_document(project, form);
}

std::string serialize_projects(const std::vector<Project>& projects, JsonForm form) {
  return json::write_document(projects, form);
}

Result<Project> deserialize_project(std::string_view json_text) {
  return records_detail::read_whole<Project>(json_text);
}

json::SizeHint& document_size_hint() {
  // Created on the first call and then shared by every caller through the reference.
  static json::SizeHint hint;
  return hint;
}

Result<std::string> app_data_to_json_pretty(const AppData& data) {
  // Passes the shared hint along; the two project serializers above write without one.
  return json::write_document(data, JsonForm::File, document_size_hint());
}

Result<AppData> deserialize_app_data(std::string_view json_text) {
  return records_detail::read_whole<AppData>(json_text, json::Input::Text);
}

Result<AppData> deserialize_app_data(std::span<const std::uint8_t> json_bytes) {
  // A view over the caller's bytes without a copy; the bytes must outlive the read.
  const std::string_view data(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size());
  return records_detail::read_whole<AppData>(data, json::Input::Bytes);
}

}  // namespace mvd
