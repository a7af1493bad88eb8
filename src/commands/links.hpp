#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "records/reference_link.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// The list order of links: a favourite before a plain link, then by label under the Unicode default
// full lower-case mapping compared as UTF-8 bytes (a prefix first). True when a comes strictly
// before b; equal links keep their stored (creation) order in a stable sort.
bool compare_links(const ReferenceLink& a, const ReferenceLink& b);
// Stable sort by compare_links, lower-casing each label once.
void sort_links(std::vector<ReferenceLink>& links);

// The bodies. Texts are taken unchanged; every changing command sets the project's updated_at from
// a clock reading of its own, after the change, and answers the command's JSON (the link, null,
// true / false), made before the save. A missing link is the Message "Link not found: ".
Result<std::vector<ReferenceLink>> list_links(AppState& state, std::string_view project_id);
Result<std::string> add_link(Context& context, std::string_view project_id, std::string label, std::string url,
                             std::string username, std::string password, std::string other);
Result<std::string> update_link(Context& context, std::string_view project_id, std::string_view link_id,
                                std::string label, std::string url, std::string username, std::string password,
                                std::string other);
// Removes every link with this id (not only the first).
Result<std::string> delete_link(Context& context, std::string_view project_id, std::string_view link_id);
Result<std::string> toggle_link_favorite(Context& context, std::string_view project_id, std::string_view link_id);

// The dispatcher's rows.
Result<std::string> handle_list_links(Context& context, const Args& args);
Result<std::string> handle_add_link(Context& context, const Args& args);
Result<std::string> handle_update_link(Context& context, const Args& args);
Result<std::string> handle_delete_link(Context& context, const Args& args);
Result<std::string> handle_toggle_link_favorite(Context& context, const Args& args);

}  // namespace mvd::commands
