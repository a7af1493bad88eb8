#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "platform/launcher.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// Starts the assistant for the project: a new session, or the resumption of the tracked session
// whose record id is `session_id`. The launch is recorded (last_launched_at, updated_at and the
// session's last_resumed_at) and saved before any terminal is looked for; the state lock is
// released before the terminal is searched and started, and nothing waits for the assistant. The
// answer waits for the terminal's watch (platform::Launcher).
Status launch_session(Context& context, std::string_view project_id, const std::optional<std::string>& session_id,
                      const std::optional<std::string>& initial_prompt);
// The same up to the terminal's start, without waiting for its watch: what is left to wait for is
// handed back (Launcher::start).
platform::LaunchStart start_launch_session(Context& context, std::string_view project_id,
                                           const std::optional<std::string>& session_id,
                                           const std::optional<std::string>& initial_prompt);

Result<std::string> handle_launch_session(Context& context, const Args& args);
platform::LaunchStart start_handle_launch_session(Context& context, const Args& args);

}  // namespace mvd::commands
