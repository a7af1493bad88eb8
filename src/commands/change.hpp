#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/context.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/state.hpp"
#include "text/error.hpp"
#include "text/result.hpp"

// The one shape of every command that changes the unlocked profile's document:
//
//   1. take the state lock and hold it to the end (the save included);
//   2. find the project (and within it the session or link) by id: exact byte comparison, first
//      match in stored order; a miss fails before anything changes;
//   3. change the in-memory document;
//   4. fail with "No profile is unlocked" when no profile is unlocked, else write the whole document
//      with save_app_data, under the held ProfileKey when there is one.
//
// When step 4 fails the in-memory change stays in place; the next successful save writes it.
// When memory runs out part-way (an exception from the change or the save), the change is taken
// back before the exception goes on to the dispatcher's "Out of memory": no answer admits it, so
// memory keeps what the data file holds.
//
// A command body is written as a change function run by change_data or change_project:
//
//   return change_project(context, id, [&](Project& project) -> Result<bool> {
//     project.favorite = !project.favorite;
//     touch(project, context.clock);
//     return project.favorite;
//   });
//
// The change function answers Result<T> (Status for none). A failure it answers is the command's
// answer and nothing is saved; by convention it fails only before it has changed anything.

namespace mvd::commands {

inline constexpr std::string_view kNoProfileUnlocked = "No profile is unlocked";

// The Message "Link not found: " followed by the id exactly as received.
AppError link_not_found(std::string_view link_id);

// The first project in stored order whose id equals `id` byte for byte; else ProjectNotFound
// carrying `id`.
Result<Project*> find_project(AppStateFields& fields, std::string_view id);
// The first tracked session of the project whose record id (not the assistant's session_id)
// equals `id`; else SessionNotFound carrying `id`.
Result<Session*> find_session(Project& project, std::string_view id);
// The first link of the project whose id equals `id`; else "Link not found: " and `id`.
Result<ReferenceLink*> find_link(Project& project, std::string_view id);

// "No profile is unlocked" when no profile is unlocked, else success. For commands that test
// before they change anything (PIN and settings commands) and for the save step below.
Status require_unlocked(const AppStateFields& fields);

// Step 4 of the shape, for a caller that already holds the lock: the unlocked test, then the whole
// document through save_app_data for active_profile_id, with profile_key when one is held (a
// fresh nonce from `random`). Errors of save_app_data pass through unchanged.
Status save_unlocked(const AppStateFields& fields, platform::Random& random);

// Sets the project's updated_at to a reading of its own of the clock.
void touch(Project& project, platform::Clock& clock);

// Answers of the dispatcher's rows: "null" for a command without a result, "true" / "false".
Result<std::string> answer_null(const Status& status);
Result<std::string> answer_bool(const Result<bool>& value);

namespace detail {
template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

// The whole shape around a change of the document: locks the state, runs change(fields), and when
// it succeeds makes the unlocked test and the save. Answers the change's result, or the first
// failure. `change` receives the guarded fields and must not take the lock again. When either
// throws, take_back(fields) undoes what change did (it must not throw) and the exception goes on.
template <class Change, class TakeBack>
auto change_data(Context& context, Change&& change, TakeBack&& take_back)
    -> std::invoke_result_t<Change&, AppStateFields&> {
  using R = std::invoke_result_t<Change&, AppStateFields&>;
  static_assert(detail::IsResult<R>::value, "a change function answers a Result");
  AppState::Guard guard = context.state.lock();
  try {
    R result = change(guard.fields());
    if (!result.ok()) return result;
    Status saved = save_unlocked(guard.fields(), context.random);
    if (!saved.ok()) return R(std::move(saved).error());
    return result;
  } catch (...) {
    take_back(guard.fields());
    throw;
  }
}

// The same for a change with nothing to take back: one that changes nothing, or nothing before
// the last thing it may throw.
template <class Change>
auto change_data(Context& context, Change&& change) -> std::invoke_result_t<Change&, AppStateFields&> {
  return change_data(context, std::forward<Change>(change), [](AppStateFields&) {});
}

// change_data for the project with this id: ProjectNotFound (nothing changed, nothing saved) when
// there is none, else change(project) and then the unlocked test and the save. The project is
// copied first, so that a change cut short by an exception is taken back whole.
template <class Change>
auto change_project(Context& context, std::string_view project_id, Change&& change)
    -> std::invoke_result_t<Change&, Project&> {
  using R = std::invoke_result_t<Change&, Project&>;
  Project* target = nullptr;
  std::optional<Project> before;
  return change_data(
      context,
      [&](AppStateFields& fields) -> R {
        Result<Project*> project = find_project(fields, project_id);
        if (!project.ok()) return R(std::move(project).error());
        before.emplace(clone_project(**project));
        target = *project;
        return change(**project);
      },
      [&](AppStateFields&) {
        if (target != nullptr) *target = std::move(*before);
      });
}

}  // namespace mvd::commands
