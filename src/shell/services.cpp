/*
 * Routes a framework command by its exact name to the dialog, opener or path service; only the
 * dialog branches are handed `later`, and they return no answer once a chooser is shown.
 */
#include "shell/services.hpp"

#include "json/writer.hpp"

namespace mvd::shell {

std::string not_available_text(std::string_view name) {
  return "Command " + std::string(name) + " is not available in this build";
}

std::optional<commands::Answer> run_service(Desktop& desktop, const platform::Environment& environment,
                                            std::string_view name, const json::Value& args, Reply later) {
  if (name == "plugin:dialog|open") return dialog_open(desktop, args, std::move(later));
  if (name == "plugin:dialog|save") return dialog_save(desktop, args, std::move(later));
  if (name == "plugin:opener|open_url") return open_url(desktop, args);
  if (name == "plugin:path|resolve_directory") return resolve_directory(environment, args);
  // Quoted, because an answer's payload is JSON text.
  return commands::Answer{false, json::quote(not_available_text(name))};
}

}  // namespace mvd::shell
