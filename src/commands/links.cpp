/*
 * Lists a project's links in display order and adds, edits, removes or stars them. The dispatcher
 * rows take the named arguments out of Args and pass them to the command bodies. Listing locks the
 * state itself and sorts a copy, so the stored order is left alone. The changing commands hand
 * change_project two callables instead: one edits the project, the other is the function for the
 * JSON answer. Where an edit answers an error, it does so before it has altered the project.
 */
#include "commands/links.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "commands/change.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {

namespace {

// The answer of a command that answers a link.
std::string link_json(const ReferenceLink& link) { return serialize_reference_link(link, JsonForm::Command); }

}  // namespace

// The favourite flag outranks the label: a favourite "Zoo" comes before a plain "abc".
bool compare_links(const ReferenceLink& a, const ReferenceLink& b) {
  if (a.favorite != b.favorite) return a.favorite;
  return text::compare_lower(a.label, b.label) < 0;
}

// Sorts small keys of flag, lowered label and old position, then moves the links into that order.
// The comparison repeats the rule of compare_links on labels already lowered, so the two have to
// change together. Plain links labelled b, A, a get the keys b/0, a/1, a/2 and end as A, a, b, the
// equal pair in its old order.
void sort_links(std::vector<ReferenceLink>& links) {
  if (links.size() < 2) return;
  struct Key {
    bool favorite;
    std::string label;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) keys.push_back({links[i].favorite, text::lower_key(links[i].label), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.favorite != b.favorite) return a.favorite;
    return a.label < b.label;  // char_traits<char> compares as unsigned bytes
  });
  std::vector<ReferenceLink> sorted;
  // Reserving before the first move means that memory running out here is met while the links are
  // still whole.
  sorted.reserve(links.size());
  // Each index occurs in one key only, so no link is moved from twice.
  for (const Key& key : keys) sorted.push_back(std::move(links[key.index]));
  links = std::move(sorted);
}

Result<std::vector<ReferenceLink>> list_links(AppState& state, std::string_view project_id) {
  std::vector<ReferenceLink> copy;
  {
    AppState::Guard guard = state.lock();
    Result<Project*> project = find_project(guard.fields(), project_id);
    if (!project.ok()) return std::move(project).error();
    // The project found is part of the shared state, so its links are copied while the guard is
    // held; the caller can then use the copy without the lock.
    copy = (*project)->links;
    sort_links(copy);
  }
  return copy;
}

Result<std::string> add_link(Context& context, std::string_view project_id, std::string label, std::string url,
                             std::string username, std::string password, std::string other) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Result<ReferenceLink> {
        ReferenceLink link = new_reference_link(std::move(label), std::move(url), std::move(username),
                                                std::move(password), std::move(other), context.clock, context.random);
        // The answer is copied first, since the next line moves the link's contents into the
        // project.
        ReferenceLink answer = link;
        project.links.push_back(std::move(link));
        touch(project, context.clock);
        return answer;
      },
      link_json);
}

Result<std::string> update_link(Context& context, std::string_view project_id, std::string_view link_id,
                                std::string label, std::string url, std::string username, std::string password,
                                std::string other) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Status {
        // The lookup comes before any assignment, so an unknown id leaves the project and its
        // update time as they were. All five texts are then replaced, an empty one included, while
        // the favourite flag keeps its value.
        Result<ReferenceLink*> found = find_link(project, link_id);
        if (!found.ok()) return std::move(found).error();
        ReferenceLink& link = **found;
        link.label = std::move(label);
        link.url = std::move(url);
        link.username = std::move(username);
        link.password = std::move(password);
        link.other = std::move(other);
        touch(project, context.clock);
        return {};
      },
      null_json);
}

Result<std::string> delete_link(Context& context, std::string_view project_id, std::string_view link_id) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Status {
        // A count of zero means that no link had the id, and the error returns before touch.
        if (remove_link_by_id(project.links, link_id) == 0) return link_not_found(link_id);
        touch(project, context.clock);
        return {};
      },
      null_json);
}

Result<std::string> toggle_link_favorite(Context& context, std::string_view project_id, std::string_view link_id) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Result<bool> {
        Result<ReferenceLink*> found = find_link(project, link_id);
        if (!found.ok()) return std::move(found).error();
        ReferenceLink& link = **found;
        link.favorite = !link.favorite;
        touch(project, context.clock);
        // Answers the flag after the flip, so a link that was plain gives true.
        return link.favorite;
      },
      bool_json);
}

// ---------------------------------------------------------------------------------------------
// Dispatcher rows

Result<std::string> handle_list_links(Context& context, const Args& args) {
  Result<std::vector<ReferenceLink>> links = list_links(context.state, args.text("projectId"));
  if (!links.ok()) return std::move(links).error();
  return serialize_reference_links(links.value(), JsonForm::Command);
}

Result<std::string> handle_add_link(Context& context, const Args& args) {
  // The five texts are passed by position and share one type, so a swapped pair would still
  // compile.
  return add_link(context, args.text("projectId"), args.text("label"), args.text("url"), args.text("username"),
                  args.text("password"), args.text("other"));
}

Result<std::string> handle_update_link(Context& context, const Args& args) {
  return update_link(context, args.text("projectId"), args.text("linkId"), args.text("label"), args.text("url"),
                     args.text("username"), args.text("password"), args.text("other"));
}

Result<std::string> handle_delete_link(Context& context, const Args& args) {
  return delete_link(context, args.text("projectId"), args.text("linkId"));
}

Result<std::string> handle_toggle_link_favorite(Context& context, const Args& args) {
  return toggle_link_favorite(context, args.text("projectId"), args.text("linkId"));
}

}  // namespace mvd::commands
