/*
 * Runs the program from start-up to exit by calling the framework's steps in a fixed order, where
 * a failed step that returns a status ends the run with the start-up failure code. The context is
 * built before the display is opened because both the display and the main window take it. The
 * closing steps run only once the event loop has returned.
 */
#include "shell/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <ostream>

#include "storage/crypto.hpp"

namespace mvd::shell {

namespace {

// The system's text with the number after it, for example "Permission denied (os error 13)".
std::string errno_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Shared between the waiting caller and the thread. `result` stays empty until the thread stores
// its outcome, which may itself be an error.
struct ContextJob {
  const AssetTable* assets;
  std::optional<Result<AppContext>> result;
};

void* context_thread_body(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  job->result.emplace(generate_app_context(*job->assets));
  return nullptr;
}

}  // namespace

Result<AppContext> build_context_on_thread(const AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  // The pthread calls return their error number instead of setting errno, and each later step is
  // skipped once one has failed.
  int error = pthread_attr_init(&attributes);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, config::kContextThreadStack);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return AppError::message("unable to create thread with 8MiB stack: " + errno_text(error));
  }
  pthread_setname_np(thread, "generated-ctx");
  // The job lives on this function's stack, so the thread must end before the return; the join
  // also makes its result visible here without a lock.
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::string text = "failed to create the generated context";
    if (job.result) text += ": " + job.result->error().text;
    return AppError::message(text);
  }
  return std::move(*job.result).value();
}

int run_application(Framework& framework, const AssetTable& assets, std::ostream& err) {
  if (Status ready = storage::crypto::set_up_library(); !ready) {
    err << ready.error().text << '\n';
    return kExitStartupFailure;
  }
  framework.migrate_old_layout(err);
  framework.create_state();

  Result<AppContext> context = build_context_on_thread(assets);
  if (!context) {
    err << context.error().text << '\n';
    return kExitStartupFailure;
  }

  Status opened = framework.open_display(*context);
  if (!opened) {
    err << "error while building Morvathdeck: " << opened.error().text << '\n';
    return kExitStartupFailure;
  }
  platform::InstanceRole role = framework.claim_single_instance();
  // The running instance has taken the request over, so this start counts as a success.
  if (role == platform::InstanceRole::HandedOver) return kExitNormal;
  // Another start runs on the same data and could not be told: no second window on it.
  if (role == platform::InstanceRole::Unreachable) return kExitStartupFailure;
  framework.finish_interrupted_deletions();

  Status shown = framework.create_main_window(*context);
  if (!shown) {
    err << "Failed to setup app: " << shown.error().text << '\n';
    return kExitStartupFailure;
  }
  framework.run_event_loop();

  framework.release_single_instance();
  framework.backup_on_exit();
  framework.clean_up();
  return kExitNormal;
}

}  // namespace mvd::shell
