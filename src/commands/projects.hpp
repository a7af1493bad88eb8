#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "records/project.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// The list order of projects: a favourite before a non-favourite, then by name under the Unicode
// default full lower-case mapping compared as UTF-8 bytes (a prefix first). True when a comes
// strictly before b; equal projects keep their stored order in a stable sort.
bool compare_projects(const Project& a, const Project& b);
// Stable sort by compare_projects, lower-casing each name once.
void sort_projects(std::vector<Project>& projects);

// The duplicate test's form of a folder path: every trailing "/" and "\" removed, then the full
// lower-case mapping. Inner separators stay as they are, so C:\dev\app and C:/dev/app differ.
std::string folder_comparison_form(std::string_view folder_path);

// The bodies. Every one but list_projects follows the shape of change.hpp and answers the command's
// JSON (the project, true / false, null), made before the save.
std::vector<Project> list_projects(AppState& state);
// FolderNotFound when nothing is at the path (tested before the lock, following links; any entry
// passes, a file too); the duplicate-folder message; then the shape's unlocked test and save.
Result<std::string> create_project(Context& context, std::string name, std::string folder_path, std::string description,
                                   const std::optional<std::string>& color);
Result<std::string> update_project(Context& context, std::string_view id, std::string name, std::string folder_path,
                                   std::string description, const std::optional<std::string>& color);
Result<std::string> delete_project(Context& context, std::string_view id);
Result<std::string> toggle_favorite(Context& context, std::string_view id);
Result<std::string> toggle_skip_permissions(Context& context, std::string_view id);
Result<std::string> set_project_model(Context& context, std::string_view id, std::optional<std::string> model);
Result<std::string> set_project_max_turns(Context& context, std::string_view id,
                                          std::optional<std::uint32_t> max_turns);
Result<std::string> update_project_notes(Context& context, std::string_view id, std::string notes);

// The dispatcher's rows: decoded arguments in, command-form JSON out.
Result<std::string> handle_list_projects(Context& context, const Args& args);
// list_projects written after what `out` holds.
Status append_list_projects(Context& context, const Args& args, std::string& out);
Result<std::string> handle_create_project(Context& context, const Args& args);
Result<std::string> handle_update_project(Context& context, const Args& args);
Result<std::string> handle_delete_project(Context& context, const Args& args);
Result<std::string> handle_toggle_favorite(Context& context, const Args& args);
Result<std::string> handle_toggle_skip_permissions(Context& context, const Args& args);
Result<std::string> handle_set_project_model(Context& context, const Args& args);
Result<std::string> handle_set_project_max_turns(Context& context, const Args& args);
Result<std::string> handle_update_project_notes(Context& context, const Args& args);

}  // namespace mvd::commands
