#include "commands/projects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "commands/change.hpp"
#include "text/unicode.hpp"
#include "text/uninitialized.hpp"

namespace mvd::commands {

namespace {

constexpr std::string_view kDuplicateFolder =
    "A project already exists for this folder. To manage multiple sessions in the same folder, use the "
    "Sessions tab on the existing project.";

// An absent, null or empty colour stores none; any other text is stored unchanged.
std::optional<std::string> stored_color(const std::optional<std::string>& color) {
  if (!color || color->empty()) return std::nullopt;
  return color;
}

// The answer of a command that answers a project.
std::string project_json(const Project& project) { return serialize_project(project, JsonForm::Command); }

// Whether the file system has any entry at the path, links followed. A path with a NUL byte
// cannot name an entry: the system call would see a shorter, different path.
bool entry_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool compare_projects(const Project& a, const Project& b) {
  if (a.favorite != b.favorite) return a.favorite;
  return text::compare_lower(a.name, b.name) < 0;
}

namespace {

// The listing order of the projects (favourites first, then by lower-cased name, stable) as their
// indexes, lower-casing each name once rather than twice per comparison.
std::vector<std::size_t> listing_order(const std::vector<Project>& projects) {
  struct Key {
    bool favorite;
    std::string name;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) {
    keys.push_back({projects[i].favorite, text::lower_key(projects[i].name), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.favorite != b.favorite) return a.favorite;
    return a.name < b.name;  // char_traits<char> compares as unsigned bytes
  });
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const Key& key : keys) order.push_back(key.index);
  return order;
}

}  // namespace

void sort_projects(std::vector<Project>& projects) {
  if (projects.size() < 2) return;
  std::vector<Project> sorted;
  sorted.reserve(projects.size());
  for (std::size_t i : listing_order(projects)) sorted.push_back(std::move(projects[i]));
  projects = std::move(sorted);
}

std::string folder_comparison_form(std::string_view folder_path) {
  std::size_t end = folder_path.size();
  while (end > 0 && (folder_path[end - 1] == '/' || folder_path[end - 1] == '\\')) --end;
  return text::lower_key(folder_path.substr(0, end));
}

std::vector<Project> list_projects(AppState& state) {
  std::vector<Project> copy;
  {
    AppState::Guard guard = state.lock();
    copy = clone_project_list(guard->data.projects);
    sort_projects(copy);
  }
  return copy;
}

Result<std::string> create_project(Context& context, std::string name, std::string folder_path, std::string description,
                                   const std::optional<std::string>& color) {
  if (!entry_exists(folder_path)) return AppError::folder_not_found(folder_path);
  bool appended = false;
  return change_data(
      context,
      [&](AppStateFields& fields) -> Result<Project> {
        const std::string wanted = folder_comparison_form(folder_path);
        for (const Project& existing : fields.data.projects) {
          if (folder_comparison_form(existing.folder_path) == wanted) {
            return AppError::message(std::string(kDuplicateFolder));
          }
        }
        Project project =
            new_project(std::move(name), std::move(folder_path), std::move(description), context.clock, context.random);
        project.color = stored_color(color);
        Project answer = clone_project(project);
        fields.data.projects.push_back(std::move(project));
        appended = true;
        return answer;
      },
      [&](AppStateFields& fields) {
        if (appended) fields.data.projects.pop_back();
      },
      project_json);
}

Result<std::string> update_project(Context& context, std::string_view id, std::string name, std::string folder_path,
                                   std::string description, const std::optional<std::string>& color) {
  return change_project(
      context, id,
      [&](Project& project) -> Result<Project> {
        project.name = std::move(name);
        project.folder_path = std::move(folder_path);
        project.description = std::move(description);
        project.color = stored_color(color);
        touch(project, context.clock);
        return clone_project(project);
      },
      project_json);
}

Result<std::string> delete_project(Context& context, std::string_view id) {
  // The projects removed, by their place in the list: what a save cut short by an exception puts
  // back.
  std::vector<std::pair<std::size_t, Project>> removed;
  return change_data(
      context,
      [&](AppStateFields& fields) -> Status {
        std::vector<Project>& projects = fields.data.projects;
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < projects.size(); ++i) {
          if (projects[i].id == id) places.push_back(i);
        }
        if (places.empty()) return AppError::project_not_found(std::string(id));
        removed.reserve(places.size());
        for (std::size_t i : places) removed.emplace_back(i, std::move(projects[i]));
        for (auto place = places.rbegin(); place != places.rend(); ++place) {
          projects.erase(projects.begin() + static_cast<std::ptrdiff_t>(*place));
        }
        return {};
      },
      [&](AppStateFields& fields) {
        // The list keeps its capacity, so putting back takes no memory.
        std::vector<Project>& projects = fields.data.projects;
        for (auto& [place, project] : removed) {
          projects.insert(projects.begin() + static_cast<std::ptrdiff_t>(place), std::move(project));
        }
      },
      null_json);
}

Result<std::string> toggle_favorite(Context& context, std::string_view id) {
  return change_project(
      context, id,
      [&](Project& project) -> Result<bool> {
        project.favorite = !project.favorite;
        touch(project, context.clock);
        return project.favorite;
      },
      bool_json);
}

Result<std::string> toggle_skip_permissions(Context& context, std::string_view id) {
  return change_project(
      context, id,
      [&](Project& project) -> Result<bool> {
        project.skip_permissions = !project.skip_permissions;
        touch(project, context.clock);
        return project.skip_permissions;
      },
      bool_json);
}

Result<std::string> set_project_model(Context& context, std::string_view id, std::optional<std::string> model) {
  return change_project(
      context, id,
      [&](Project& project) -> Status {
        project.model = std::move(model);
        touch(project, context.clock);
        return {};
      },
      null_json);
}

Result<std::string> set_project_max_turns(Context& context, std::string_view id,
                                          std::optional<std::uint32_t> max_turns) {
  return change_project(
      context, id,
      [&](Project& project) -> Status {
        project.max_turns = max_turns;
        touch(project, context.clock);
        return {};
      },
      null_json);
}

Result<std::string> update_project_notes(Context& context, std::string_view id, std::string notes) {
  return change_project(
      context, id,
      [&](Project& project) -> Status {
        project.notes = std::move(notes);
        touch(project, context.clock);
        return {};
      },
      null_json);
}

// ---------------------------------------------------------------------------------------------
// Dispatcher rows

// The answer is written from the stored projects while the lock is held, so the whole list is never
// copied as records. They are written in stored order, the order they lie in memory (visiting them
// in listing order misses the caches at 10,000 projects), into the scratch the caller keeps, then
// each project's text is copied into `out` in listing order. The scratch is sized from the
// previous answer, or before the first one from the document's file form (the same records and
// more white space).
Status append_list_projects(Context& context, const Args&, std::string& out) {
  static json::SizeHint answer_size;
  ListingScratch own_scratch;
  ListingScratch& scratch = context.listing_scratch != nullptr ? *context.listing_scratch : own_scratch;
  AppState::Guard guard = context.state.lock();
  const std::vector<Project>& projects = guard->data.projects;
  std::size_t reserve = answer_size.expected();
  if (reserve == 0) reserve = document_size_hint().expected();
  scratch.text.clear();
  json::Writer w(json::Form::Command, std::move(scratch.text), reserve);
  scratch.ends.resize(projects.size());
  w.begin_array();
  for (std::size_t i = 0; i < projects.size(); ++i) {
    json::Codec<Project>::write(w, projects[i]);
    scratch.ends[i] = w.written();
  }
  w.end_array();
  scratch.text = w.take();
  const std::string& text = scratch.text;
  answer_size.record(text.size());

  // The same text with the projects reordered: "[", the projects joined by ",", "]".
  const std::size_t start = out.size();
  text::resize_uninitialized(out, start + text.size());
  char* o = out.data() + start;
  *o++ = '[';
  bool first = true;
  for (std::size_t i : listing_order(projects)) {
    if (!first) *o++ = ',';
    first = false;
    const std::size_t begin = i == 0 ? 1 : scratch.ends[i - 1] + 1;  // past "[" or ","
    std::memcpy(o, text.data() + begin, scratch.ends[i] - begin);
    o += scratch.ends[i] - begin;
  }
  *o = ']';
  return {};
}

Result<std::string> handle_list_projects(Context& context, const Args& args) {
  std::string answer;
  if (Status done = append_list_projects(context, args, answer); !done.ok()) return done.error();
  return answer;
}

Result<std::string> handle_create_project(Context& context, const Args& args) {
  return create_project(context, args.text("name"), args.text("folderPath"), args.text("description"),
                        args.optional_text("color"));
}

Result<std::string> handle_update_project(Context& context, const Args& args) {
  return update_project(context, args.text("id"), args.text("name"), args.text("folderPath"), args.text("description"),
                        args.optional_text("color"));
}

Result<std::string> handle_delete_project(Context& context, const Args& args) {
  return delete_project(context, args.text("id"));
}

Result<std::string> handle_toggle_favorite(Context& context, const Args& args) {
  return toggle_favorite(context, args.text("id"));
}

Result<std::string> handle_toggle_skip_permissions(Context& context, const Args& args) {
  return toggle_skip_permissions(context, args.text("id"));
}

Result<std::string> handle_set_project_model(Context& context, const Args& args) {
  return set_project_model(context, args.text("id"), args.optional_text("model"));
}

Result<std::string> handle_set_project_max_turns(Context& context, const Args& args) {
  return set_project_max_turns(context, args.text("id"), args.optional_u32("maxTurns"));
}

Result<std::string> handle_update_project_notes(Context& context, const Args& args) {
  return update_project_notes(context, args.text("id"), args.text("notes"));
}

}  // namespace mvd::commands
