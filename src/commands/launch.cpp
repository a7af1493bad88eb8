#include "commands/launch.hpp"

#include <utility>

#include "commands/change.hpp"
#include "commands/launch_lines.hpp"
#include "platform/launcher.hpp"

namespace mvd::commands {

platform::LaunchStart start_launch_session(Context& context, std::string_view project_id,
                                           const std::optional<std::string>& session_id,
                                           const std::optional<std::string>& initial_prompt) {
  platform::LaunchRequest request;
  {
    AppState::Guard guard = context.state.lock();
    Result<Project*> found = find_project(guard.fields(), project_id);
    if (!found.ok()) return std::move(found).error();
    Project& project = **found;
    // Memory running out below takes the launch's times back: no answer admits them.
    Project before = clone_project(project);
    try {
      AssistantOptions options;
      if (session_id) {
        Result<Session*> session = find_session(project, *session_id);
        if (!session.ok()) return std::move(session).error();
        // A record from a restored backup or an older version may hold one that was never checked.
        if (Status id = check_session_id((*session)->session_id); !id.ok()) return std::move(id).error();
        (*session)->last_resumed_at = context.clock.now_utc();
        options.resume_session_id = (*session)->session_id;
      }
      options.skip_permissions = project.skip_permissions;
      options.model = project.model;
      options.max_turns = project.max_turns;
      options.initial_prompt = initial_prompt;

      request.words = assistant_words(options);
      request.ends_with_prompt = initial_prompt && !initial_prompt->empty();
      request.command_line = assistant_command_line(options);
      request.title = tab_title(project.name);
      request.tab_color = tab_color(project.color);
      request.folder = project.folder_path;

      project.last_launched_at = context.clock.now_utc();
      touch(project, context.clock);
      // The launch is on disk before a terminal is looked for; a failed start loses nothing.
      if (Status saved = save_unlocked(guard.fields(), context.random); !saved.ok()) return std::move(saved).error();
    } catch (...) {
      project = std::move(before);
      throw;
    }
  }
  // Without the lock: the search and the start may take a while.
  return context.launcher->start(request);
}

Status launch_session(Context& context, std::string_view project_id, const std::optional<std::string>& session_id,
                      const std::optional<std::string>& initial_prompt) {
  return platform::wait_for(start_launch_session(context, project_id, session_id, initial_prompt));
}

Result<std::string> handle_launch_session(Context& context, const Args& args) {
  Status launched = platform::wait_for(start_handle_launch_session(context, args));
  if (!launched.ok()) return std::move(launched).error();
  return std::string("null");
}

platform::LaunchStart start_handle_launch_session(Context& context, const Args& args) {
  return start_launch_session(context, args.text("projectId"), args.optional_text("sessionId"),
                              args.optional_text("initialPrompt"));
}

}  // namespace mvd::commands
