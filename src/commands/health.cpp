#include "commands/health.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "commands/change.hpp"
#include "json/writer.hpp"
#include "text/time.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {

namespace {

json::Form writer_form(JsonForm form) { return form == JsonForm::File ? json::Form::File : json::Form::Command; }

void write_discovered(json::Writer& w, std::string_view session_id, text::Instant modified_at) {
  w.begin_object();
  w.field_key("session_id");
  w.string(session_id);
  w.field_key("modified_at");
  w.date_time(modified_at, text::Zone::Offset);
  w.end_object();
}

void write_discovered(json::Writer& w, const DiscoveredSession& s) { write_discovered(w, s.session_id, s.modified_at); }

text::Instant modification_time(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The name's extension and stem: the text after the last "." and before it; a name whose only "."
// is its first character has none.
bool split_extension(std::string_view name, std::string_view& stem, std::string_view& extension) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  stem = name.substr(0, dot);
  extension = name.substr(dot + 1);
  return true;
}

bool is_transcript_name(std::string_view name, std::string_view& stem) {
  std::string_view extension;
  if (!split_extension(name, stem, extension)) return false;
  if (extension != "jsonl") return false;  // exact, so also valid UTF-8
  if (stem.size() != 36 || !text::is_valid_utf8(stem)) return false;
  // An id that begins with "-" would read as an option of the assistant's: add_session refuses it.
  if (stem.front() == '-') return false;
  return std::count(stem.begin(), stem.end(), '-') == 4;
}

}  // namespace

std::string serialize_discovered_session(const DiscoveredSession& session, JsonForm form) {
  json::Writer w(writer_form(form));
  write_discovered(w, session);
  return w.take();
}

std::string serialize_discovered_sessions(const std::vector<DiscoveredSession>& sessions, JsonForm form) {
  json::Writer w(writer_form(form));
  w.begin_array();
  for (const auto& s : sessions) write_discovered(w, s);
  w.end_array();
  return w.take();
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> claude_config_dir() {
  const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
  if (configured != nullptr && *configured != '\0') return std::filesystem::path(configured);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".claude";
}

std::string assistant_working_path(std::string_view folder_path) {
  // A NUL would cut the path short and resolve another folder.
  if (folder_path.find('\0') == std::string_view::npos) {
    const std::string stored(folder_path);
    if (char* resolved = ::realpath(stored.c_str(), nullptr)) {
      std::string path(resolved);
      std::free(resolved);
      return path;
    }
  }
  return std::string(text::without_trailing_separators(folder_path, "/"));
}

std::optional<std::filesystem::path> transcript_folder(std::string_view folder_path) {
  auto config = claude_config_dir();
  if (!config) return std::nullopt;
  return *config / "projects" / text::transcript_folder_name(assistant_working_path(folder_path));
}

std::optional<std::filesystem::path> claude_project_dir(std::string_view folder_path) {
  auto dir = transcript_folder(folder_path);
  struct stat st {};
  if (!dir || ::stat(dir->c_str(), &st) != 0) return std::nullopt;
  return dir;
}

SessionHealth session_health(std::string_view folder_path, std::string_view session_id, text::Instant now) {
  auto dir = claude_project_dir(folder_path);
  if (!dir) return SessionHealth::Expired;
  // Such an id cannot name a file of that folder (a NUL would cut the name short).
  if (session_id.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) return SessionHealth::Expired;
  std::filesystem::path transcript = *dir / (std::string(session_id) + ".jsonl");
  struct stat st {};
  if (::stat(transcript.c_str(), &st) != 0) return SessionHealth::Expired;
  text::Instant written = modification_time(st);
  if (written > now) return SessionHealth::Valid;
  // Whole seconds of the age: 691,199.9 seconds is still valid.
  std::int64_t age = now.seconds - written.seconds;
  if (now.nanos < written.nanos) --age;
  return age >= kStaleAfterSeconds ? SessionHealth::Stale : SessionHealth::Valid;
}

namespace {

// An untracked transcript as the listing finds it: its stem (always 36 bytes) and time.
struct Found {
  std::array<char, 36> stem;
  text::Instant modified_at;
  std::string_view id() const { return {stem.data(), stem.size()}; }
};

// Newest first, equal times in listing order. The answer's order is that of the modified_at texts
// compared byte by byte, which for the years 0000-9999 is the order of the instants: those are
// sorted as instants, and only a listing with a time outside those years by its texts.
void sort_newest_first(std::vector<Found>& found) {
  const bool all_four_digit_years = std::all_of(found.begin(), found.end(), [](const Found& f) {
    return f.modified_at.seconds >= text::kFirstWritableSecond && f.modified_at.seconds <= text::kLastWritableSecond;
  });
  std::vector<std::pair<std::size_t, std::string>> by_text;  // listing index, text
  if (!all_four_digit_years) {
    by_text.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
      by_text.emplace_back(i, text::format_rfc3339_offset(found[i].modified_at));
    std::stable_sort(by_text.begin(), by_text.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Found> sorted;
    sorted.reserve(found.size());
    for (const auto& [index, text_form] : by_text) sorted.push_back(found[index]);
    found = std::move(sorted);
    return;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.modified_at > b.modified_at; });
}

// The untracked transcripts of the folder, in the answer's order.
std::vector<Found> find_untracked(const std::filesystem::path& folder, const std::vector<std::string_view>& tracked) {
  std::vector<Found> found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  std::unordered_set<std::string_view> tracked_ids(tracked.begin(), tracked.end());
  const int fd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    std::string_view stem;
    if (!is_transcript_name(name, stem) || tracked_ids.count(stem) != 0) continue;
    // The entry's own last-write time, as a listing reports it (a link is not followed).
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Found& f = found.emplace_back();
    std::copy(stem.begin(), stem.end(), f.stem.begin());
    f.modified_at = modification_time(st);
  }
  ::closedir(dir);
  sort_newest_first(found);
  return found;
}

// The transcript folder of the project and its tracked ids, taken with the state lock held.
std::vector<Found> discover(Project& project) {
  auto dir = claude_project_dir(project.folder_path);
  if (!dir) return {};
  std::vector<std::string_view> tracked;
  tracked.reserve(project.sessions.size());
  for (const Session& s : project.sessions) tracked.push_back(s.session_id);
  return find_untracked(*dir, tracked);
}

std::vector<DiscoveredSession> as_records(const std::vector<Found>& found) {
  std::vector<DiscoveredSession> out;
  out.reserve(found.size());
  for (const Found& f : found) out.push_back(DiscoveredSession{std::string(f.id()), f.modified_at});
  return out;
}

}  // namespace

std::vector<DiscoveredSession> list_untracked_transcripts(const std::filesystem::path& folder,
                                                          const std::vector<std::string_view>& tracked) {
  return as_records(find_untracked(folder, tracked));
}

Result<SessionHealth> check_session_health(Context& context, std::string_view project_id, std::string_view session_id) {
  return change_project(context, project_id, [&](Project& project) -> Result<SessionHealth> {
    Result<Session*> session = find_session(project, session_id);
    if (!session.ok()) return std::move(session).error();
    (*session)->health = session_health(project.folder_path, (*session)->session_id, context.clock.now_utc());
    return (*session)->health;
  });
}

namespace {

// Rates every tracked session of the project, each by a reading of its own of the clock.
auto rate_every_session(Context& context) {
  return [&context](Project& project) -> Result<std::vector<Session>> {
    for (Session& session : project.sessions) {
      session.health = session_health(project.folder_path, session.session_id, context.clock.now_utc());
    }
    return project.sessions;
  };
}

}  // namespace

Result<std::vector<Session>> check_all_sessions_health(Context& context, std::string_view project_id) {
  return change_project(context, project_id, rate_every_session(context));
}

Result<std::vector<DiscoveredSession>> discover_sessions(Context& context, std::string_view project_id) {
  // Held through the listing: the project must not change under it.
  AppState::Guard guard = context.state.lock();
  Result<Project*> project = find_project(guard.fields(), project_id);
  if (!project.ok()) return std::move(project).error();
  return as_records(discover(**project));
}

Result<std::string> handle_check_session_health(Context& context, const Args& args) {
  Result<SessionHealth> health = check_session_health(context, args.text("projectId"), args.text("sessionId"));
  if (!health.ok()) return std::move(health).error();
  return serialize_session_health(*health);
}

// The answer is written before the save: once the ratings are on disk, nothing is left to fail.
Result<std::string> handle_check_all_sessions_health(Context& context, const Args& args) {
  return change_project(
      context, args.text("projectId"), rate_every_session(context),
      [](const std::vector<Session>& sessions) { return serialize_sessions(sessions, JsonForm::Command); });
}

// The answer written straight from the listing, each time formatted once as it is written.
Result<std::string> handle_discover_sessions(Context& context, const Args& args) {
  std::vector<Found> found;
  {
    AppState::Guard guard = context.state.lock();
    Result<Project*> project = find_project(guard.fields(), args.text("projectId"));
    if (!project.ok()) return std::move(project).error();
    found = discover(**project);
  }
  // {"session_id":"<36>","modified_at":"<at most 44>"} is under 120 bytes unless the id needs escapes.
  json::Writer w(json::Form::Command, 2 + found.size() * 120);
  w.begin_array();
  for (const Found& f : found) write_discovered(w, f.id(), f.modified_at);
  w.end_array();
  return w.take();
}

}  // namespace mvd::commands
