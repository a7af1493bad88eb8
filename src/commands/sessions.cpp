/*
 * Reads and edits the session records held inside one project. Each editing body hands
 * change_project a lambda that receives the found project and returns an error or a result, plus a
 * function that turns that result into JSON. Listing skips that path: it takes the state lock
 * itself and works on a copy. The handlers at the end only pull named arguments out of Args and
 * pass them on.
 */
#include "commands/sessions.hpp"

#include <utility>

#include "commands/change.hpp"
#include "commands/launch_lines.hpp"
#include "commands/profiles.hpp"

namespace mvd::commands {

namespace {

// The answer of a command that answers a session.
std::string session_json(const Session& session) { return serialize_session(session, JsonForm::Command); }

}  // namespace

Result<std::vector<Session>> list_sessions(AppState& state, std::string_view project_id) {
  std::vector<Session> copy;
  {
    AppState::Guard guard = state.lock();
    Result<Project*> project = find_project(guard.fields(), project_id);
    if (!project.ok()) return std::move(project).error();
    copy = (*project)->sessions;
    // Sorting the copy leaves the stored order alone: records stored with times 10, 12, 11 are
    // listed as 12, 11, 10 and stay stored as 10, 12, 11.
    sort_by_recent_time(copy, &Session::last_resumed_at);
  }
  return copy;
}

Result<std::string> add_session(Context& context, std::string_view project_id, std::string session_id,
                                std::string label) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Result<Session> {
        // Checked before anything is built or moved, so a rejected id leaves the project
        // untouched.
        if (Status id = check_session_id(session_id); !id.ok()) return std::move(id).error();
        Session session = new_session(std::move(session_id), std::move(label), context.clock, context.random);
        // Copied before the move into the vector, because the answer is still needed once the
        // session has been moved from.
        Session answer = session;
        project.sessions.push_back(std::move(session));
        touch(project, context.clock);
        return answer;
      },
      session_json);
}

Result<std::string> update_session_label(Context& context, std::string_view project_id, std::string_view record_id,
                                         std::string label) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Status {
        // The pointer refers to the project's own record, so the assignment below edits it in
        // place.
        Result<Session*> session = find_session(project, record_id);
        if (!session.ok()) return std::move(session).error();
        (*session)->label = std::move(label);
        return {};
      },
      null_json);
}

Result<std::string> delete_session(Context& context, std::string_view project_id, std::string_view record_id) {
  return change_project(
      context, project_id,
      [&](Project& project) -> Status {
        // A count of zero means no record matched, which is answered as an error.
        if (remove_session_by_id(project.sessions, record_id) == 0) {
          return AppError::session_not_found(std::string(record_id));
        }
        return {};
      },
      null_json);
}

// ---------------------------------------------------------------------------------------------
// Dispatcher rows

Result<std::string> handle_list_sessions(Context& context, const Args& args) {
  Result<std::vector<Session>> sessions = list_sessions(context.state, args.text("projectId"));
  if (!sessions.ok()) return std::move(sessions).error();
  return serialize_sessions(sessions.value(), JsonForm::Command);
}

Result<std::string> handle_add_session(Context& context, const Args& args) {
  return add_session(context, args.text("projectId"), args.text("sessionId"), args.text("label"));
}

Result<std::string> handle_update_session_label(Context& context, const Args& args) {
  // Here "sessionId" carries the record's own id, unlike in handle_add_session.
  return update_session_label(context, args.text("projectId"), args.text("sessionId"), args.text("label"));
}

Result<std::string> handle_delete_session(Context& context, const Args& args) {
  return delete_session(context, args.text("projectId"), args.text("sessionId"));
}

}  // namespace mvd::commands
