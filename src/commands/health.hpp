#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "records/form.hpp"
#include "records/session.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// A transcript of the project's folder that no tracked session names; lives only in the answer of
// discover_sessions.
struct DiscoveredSession {
  std::string session_id;    // the file name without ".jsonl"
  text::Instant modified_at;  // the file's last-write time (UTC)

  bool operator==(const DiscoveredSession&) const = default;
};

// {"session_id": ..., "modified_at": ...}; modified_at as RFC 3339 with "+00:00" in place of "Z".
std::string serialize_discovered_session(const DiscoveredSession& session, JsonForm form);
// A JSON array of them, in the given order.
std::string serialize_discovered_sessions(const std::vector<DiscoveredSession>& sessions, JsonForm form);

// Transcripts last written this many seconds ago or longer rate stale.
inline constexpr std::int64_t kStaleAfterSeconds = 691'200;

// The user's home folder: $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_folder();

// The assistant's own folder: $CLAUDE_CONFIG_DIR when set and not empty, else .claude in the home
// folder; none when neither is known.
std::optional<std::filesystem::path> claude_config_dir();

// The path the assistant names a working folder by: the folder it runs in, as the current-folder
// call gives it there (links resolved, no trailing "/"); for a folder that cannot be resolved, the
// stored text without its trailing "/".
std::string assistant_working_path(std::string_view folder_path);

// Where the assistant writes the transcripts of a working folder, whether it exists or not:
// <its own folder>/projects/<text::transcript_folder_name of the working path>. Every reader of
// transcripts finds them through this.
std::optional<std::filesystem::path> transcript_folder(std::string_view folder_path);

// The transcript folder of a working folder when something exists at that path, else none.
std::optional<std::filesystem::path> claude_project_dir(std::string_view folder_path);

// The rating of one tracked session's transcript at the instant `now`: expired when the folder or
// the file is missing (or the id cannot name a file of that folder), valid when it was last written
// less than 691,200 seconds before `now` or after it, else stale.
SessionHealth session_health(std::string_view folder_path, std::string_view session_id, text::Instant now);

// The untracked transcripts of a transcript folder: names "<36-byte stem with four '-'>.jsonl"
// (extension exactly lower case), stems not among `tracked`, newest first (stable among equal
// times). A folder that cannot be listed gives none; an entry that cannot be read is skipped.
std::vector<DiscoveredSession> list_untracked_transcripts(const std::filesystem::path& folder,
                                                          const std::vector<std::string_view>& tracked);

// The command bodies. The state lock is held for the whole of each, file-system work included.
Result<SessionHealth> check_session_health(Context& context, std::string_view project_id,
                                           std::string_view session_id);
Result<std::vector<Session>> check_all_sessions_health(Context& context, std::string_view project_id);
Result<std::vector<DiscoveredSession>> discover_sessions(Context& context, std::string_view project_id);

// The dispatcher's rows.
Result<std::string> handle_check_session_health(Context& context, const Args& args);
Result<std::string> handle_check_all_sessions_health(Context& context, const Args& args);
Result<std::string> handle_discover_sessions(Context& context, const Args& args);

}  // namespace mvd::commands
