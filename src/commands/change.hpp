#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/context.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/folder.hpp"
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
// When memory runs out part-way (an exception from the change, its answer or the save), the change
// is taken back before the exception goes on to the dispatcher's "Out of memory": no answer admits
// it, so memory keeps what the data file holds. A command that answers the page makes its answer
// between steps 3 and 4, so that nothing which needs memory is left once the change is on disk.
//
// A command body is written as a change function run by change_data or change_project:
//
//   return change_project(
//       context, id,
//       [&](Project& project) -> Result<bool> {
//         project.favorite = !project.favorite;
//         touch(project, context.clock);
//         return project.favorite;
//       },
//       bool_json);
//
// The change function answers Result<T> (Status for none). A failure it answers is the command's
// answer and nothing is saved; by convention it fails only before it has changed anything. The
// answer step (bool_json here) writes the page's answer from the result.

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
// document into the folder the profile was unlocked from (storage::save_unlocked_profile), with
// profile_key when one is held (a fresh nonce from `random`): a profile deleted meanwhile is never
// brought back ("This profile was deleted; nothing was saved"). Errors of the save pass through
// unchanged.
Status save_unlocked(AppStateFields& fields, platform::Random& random);
// The same in the configuration folder already opened for the command.
Status save_unlocked(const storage::Folder& config, AppStateFields& fields, platform::Random& random);

// Sets the project's updated_at to a reading of its own of the clock.
void touch(Project& project, platform::Clock& clock);

// Answers of the dispatcher's rows: "null" for a command without a result, "true" / "false".
Result<std::string> answer_null(const Status& status);
Result<std::string> answer_bool(const Result<bool>& value);

// The same texts as answer steps of change_data and change_project (below).
std::string null_json();
std::string bool_json(bool value);

// Room for an answer of `size` bytes in the text the caller appends it to (Context::answer_text),
// where there is one.
void make_room_for_answer(Context& context, std::size_t size);

namespace detail {
template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// The shape itself: finish(result) follows a change that succeeded, before the unlocked test and
// the save, while the change can still be taken back; its result is the answer.
template <class Change, class TakeBack, class Finish>
auto change_and_save(Context& context, Change& change, TakeBack& take_back, Finish&& finish)
    -> std::invoke_result_t<Finish&, std::invoke_result_t<Change&, AppStateFields&>&&> {
  using R = std::invoke_result_t<Change&, AppStateFields&>;
  using F = std::invoke_result_t<Finish&, R&&>;
  static_assert(IsResult<R>::value, "a change function answers a Result");
  AppState::Guard guard = context.state.lock();
  try {
    R result = change(guard.fields());
    if (!result.ok()) return F(std::move(result).error());
    F finished = finish(std::move(result));
    Status saved = save_unlocked(guard.fields(), context.random);
    if (!saved.ok()) return F(std::move(saved).error());
    return finished;
  } catch (...) {
    take_back(guard.fields());
    throw;
  }
}

// The answer step's text for the change's result: answer() for a Status, answer(value) else.
template <class R, class MakeAnswer>
std::string answer_text(const R& result, MakeAnswer& answer) {
  if constexpr (std::is_same_v<R, Status>) {
    (void)result;
    return answer();
  } else {
    return answer(result.value());
  }
}
}  // namespace detail

// The whole shape around a change of the document: locks the state, runs change(fields), and when
// it succeeds makes the unlocked test and the save. Answers the change's result, or the first
// failure. `change` receives the guarded fields and must not take the lock again. When either
// throws, take_back(fields) undoes what change did (it must not throw) and the exception goes on.
template <class Change, class TakeBack>
auto change_data(Context& context, Change&& change, TakeBack&& take_back)
    -> std::invoke_result_t<Change&, AppStateFields&> {
  using R = std::invoke_result_t<Change&, AppStateFields&>;
  return detail::change_and_save(context, change, take_back, [](R&& result) -> R { return std::move(result); });
}

// The same for a change with nothing to take back: one that changes nothing, or nothing before
// the last thing it may throw.
template <class Change>
auto change_data(Context& context, Change&& change) -> std::invoke_result_t<Change&, AppStateFields&> {
  return change_data(context, std::forward<Change>(change), [](AppStateFields&) {});
}

// The same for a command body that answers the page: answers the command's JSON, which
// answer(value) writes from the change's result (answer() for a Status) before the save, with room
// made for it where the caller puts it. Memory running out anywhere before the save takes the
// change back; after it nothing is left to run out, so an answer of "Out of memory" always means
// that nothing changed.
template <class Change, class TakeBack, class MakeAnswer>
Result<std::string> change_data(Context& context, Change&& change, TakeBack&& take_back, MakeAnswer&& answer) {
  using R = std::invoke_result_t<Change&, AppStateFields&>;
  return detail::change_and_save(context, change, take_back, [&](R&& result) -> Result<std::string> {
    std::string text = detail::answer_text(result, answer);
    make_room_for_answer(context, text.size());
    return text;
  });
}

namespace detail {
// The change of the project with this id, as change_data runs it: it finds the project and copies
// it before change(project); take_back() puts the copy back.
template <class Change>
class ProjectChange {
 public:
  ProjectChange(std::string_view project_id, Change& change) : project_id_(project_id), change_(change) {}

  auto operator()(AppStateFields& fields) -> std::invoke_result_t<Change&, Project&> {
    using R = std::invoke_result_t<Change&, Project&>;
    Result<Project*> project = find_project(fields, project_id_);
    if (!project.ok()) return R(std::move(project).error());
    before_.emplace(clone_project(**project));
    target_ = *project;
    return change_(**project);
  }
  void take_back() {
    if (target_ != nullptr) *target_ = std::move(*before_);
  }

 private:
  std::string_view project_id_;
  Change& change_;
  Project* target_ = nullptr;
  std::optional<Project> before_;
};
}  // namespace detail

// change_data for the project with this id: ProjectNotFound (nothing changed, nothing saved) when
// there is none, else change(project) and then the unlocked test and the save. The project is
// copied first, so that a change cut short by an exception is taken back whole.
template <class Change>
auto change_project(Context& context, std::string_view project_id, Change&& change)
    -> std::invoke_result_t<Change&, Project&> {
  detail::ProjectChange<Change> project(project_id, change);
  return change_data(context, project, [&](AppStateFields&) { project.take_back(); });
}

// The same for a command body that answers the page, as change_data with an answer step.
template <class Change, class MakeAnswer>
Result<std::string> change_project(Context& context, std::string_view project_id, Change&& change,
                                   MakeAnswer&& answer) {
  detail::ProjectChange<Change> project(project_id, change);
  return change_data(
      context, project, [&](AppStateFields&) { project.take_back(); }, answer);
}

}  // namespace mvd::commands
