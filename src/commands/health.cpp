#include "commands/health.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void write_discovered(json::Writer& w, const DiscoveredSession& s) {
  w.begin_object();
  w.key("session_id");
  w.string(s.session_id);
  w.key("modified_at");
  w.string(text::format_rfc3339_offset(s.modified_at));
  w.end_object();
}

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

std::optional<std::filesystem::path> claude_project_dir(std::string_view folder_path) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  std::filesystem::path dir = *home / ".claude" / "projects" / text::transcript_folder_name(folder_path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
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

std::vector<DiscoveredSession> list_untracked_transcripts(const std::filesystem::path& folder,
                                                          const std::vector<std::string_view>& tracked) {
  std::unordered_set<std::string_view> tracked_ids(tracked.begin(), tracked.end());
  std::vector<std::pair<std::string, DiscoveredSession>> found;  // modified_at text, record
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  const int fd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    std::string_view stem;
    if (!is_transcript_name(name, stem) || tracked_ids.count(stem) != 0) continue;
    // The entry's own last-write time, as a listing reports it (a link is not followed).
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DiscoveredSession session{std::string(stem), modification_time(st)};
    found.emplace_back(text::format_rfc3339_offset(session.modified_at), std::move(session));
  }
  ::closedir(dir);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<DiscoveredSession> out;
  out.reserve(found.size());
  for (auto& [text_form, session] : found) out.push_back(std::move(session));
  return out;
}

Result<SessionHealth> check_session_health(Context& context, std::string_view project_id,
                                           std::string_view session_id) {
  return change_project(context, project_id, [&](Project& project) -> Result<SessionHealth> {
    Result<Session*> session = find_session(project, session_id);
    if (!session.ok()) return std::move(session).error();
    (*session)->health = session_health(project.folder_path, (*session)->session_id, context.clock.now_utc());
    return (*session)->health;
  });
}

Result<std::vector<Session>> check_all_sessions_health(Context& context, std::string_view project_id) {
  return change_project(context, project_id, [&](Project& project) -> Result<std::vector<Session>> {
    for (Session& session : project.sessions) {
      session.health = session_health(project.folder_path, session.session_id, context.clock.now_utc());
    }
    return project.sessions;
  });
}

Result<std::vector<DiscoveredSession>> discover_sessions(Context& context, std::string_view project_id) {
  // Held through the listing: the project must not change under it.
  AppState::Guard guard = context.state.lock();
  Result<Project*> project = find_project(guard.fields(), project_id);
  if (!project.ok()) return std::move(project).error();
  auto dir = claude_project_dir((*project)->folder_path);
  if (!dir) return std::vector<DiscoveredSession>{};
  std::vector<std::string_view> tracked;
  tracked.reserve((*project)->sessions.size());
  for (const Session& s : (*project)->sessions) tracked.push_back(s.session_id);
  return list_untracked_transcripts(*dir, tracked);
}

Result<std::string> handle_check_session_health(Context& context, const Args& args) {
  Result<SessionHealth> health = check_session_health(context, args.text("projectId"), args.text("sessionId"));
  if (!health.ok()) return std::move(health).error();
  return serialize_session_health(*health);
}

Result<std::string> handle_check_all_sessions_health(Context& context, const Args& args) {
  Result<std::vector<Session>> sessions = check_all_sessions_health(context, args.text("projectId"));
  if (!sessions.ok()) return std::move(sessions).error();
  return serialize_sessions(*sessions, JsonForm::Command);
}

Result<std::string> handle_discover_sessions(Context& context, const Args& args) {
  Result<std::vector<DiscoveredSession>> found = discover_sessions(context, args.text("projectId"));
  if (!found.ok()) return std::move(found).error();
  return serialize_discovered_sessions(*found, JsonForm::Command);
}

}  // namespace mvd::commands
