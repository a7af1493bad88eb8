#include "records/project.hpp"

#include <algorithm>

namespace mvd {

AppData default_app_data() { return AppData{1, {}, default_settings()}; }

Project clone_project(const Project& project) { return project; }

std::vector<Project> clone_project_list(const std::vector<Project>& projects) { return projects; }

std::size_t remove_project_by_id(std::vector<Project>& projects, std::string_view id) {
  return std::erase_if(projects, [&](const Project& p) { return p.id == id; });
}

Project* find_project_by_id(std::vector<Project>& projects, std::string_view id) {
  auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
  return it == projects.end() ? nullptr : &*it;
}

const Project* find_project_by_id(const std::vector<Project>& projects, std::string_view id) {
  auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
  return it == projects.end() ? nullptr : &*it;
}

}  // namespace mvd
