#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "records/session.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// The tracked sessions of one project. `session_id` means the assistant's id for add_session and
// the record's own id for the other two changing commands; texts are taken exactly as given. The
// changing commands answer the command's JSON (the session, null), made before the save.

// A copy of the project's sessions, newest last_resumed_at first (stable). ProjectNotFound only.
Result<std::vector<Session>> list_sessions(AppState& state, std::string_view project_id);
// Appends a new record (created_at = last_resumed_at, health unknown) and sets the project's
// updated_at from a second clock reading. No duplicate test: the same session can be tracked twice.
Result<std::string> add_session(Context& context, std::string_view project_id, std::string session_id,
                                std::string label);
// Replaces the label of the first record with this id; updated_at is left alone.
Result<std::string> update_session_label(Context& context, std::string_view project_id, std::string_view record_id,
                                         std::string label);
// Removes every record with this id; updated_at is left alone.
Result<std::string> delete_session(Context& context, std::string_view project_id, std::string_view record_id);

// The dispatcher's rows.
Result<std::string> handle_list_sessions(Context& context, const Args& args);
Result<std::string> handle_add_session(Context& context, const Args& args);
Result<std::string> handle_update_session_label(Context& context, const Args& args);
Result<std::string> handle_delete_session(Context& context, const Args& args);

}  // namespace mvd::commands
