#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "platform/services.hpp"
#include "records/form.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd {

// The rating of a tracked session's transcript. Unknown is the health of every new record; no
// rating produces it.
enum class SessionHealth { Valid, Stale, Expired, Unknown };

// "valid", "stale", "expired" or "unknown".
std::string_view session_health_text(SessionHealth health);
// The value whose text equals `text` exactly (lower case), or none.
std::optional<SessionHealth> session_health_from_text(std::string_view text);
// A bare health as a JSON string ("\"stale\""), the same in both forms.
std::string serialize_session_health(SessionHealth health);

// A Claude Code session that the user tracks with a project. All six fields are required on
// reading; null is a wrong type for every one of them.
struct Session {
  std::string id;          // the record's own UUID, made by add_session
  std::string session_id;  // the assistant's id, exactly as given (may be empty)
  std::string label;       // may be empty
  text::Instant created_at;
  text::Instant last_resumed_at;  // never none; equals created_at on a new record
  SessionHealth health = SessionHealth::Unknown;

  bool operator==(const Session&) const = default;
};

// A new record: a fresh id, the given texts unchanged, created_at and last_resumed_at from one
// reading of the clock, health Unknown.
Session new_session(std::string session_id, std::string label, platform::Clock& clock,
                    platform::Random& random);

// One session object in the given form.
std::string serialize_session(const Session& session, JsonForm form);
// A JSON array of session objects in the given order.
std::string serialize_sessions(const std::vector<Session>& sessions, JsonForm form);

// Reads one session object from a whole JSON text. Failures are Serialization errors whose text
// is the reader's message with " at line L column C".
Result<Session> deserialize_session(std::string_view json_text);

// Removes every session whose id equals `id`, keeping the others in order; answers how many went.
std::size_t remove_session_by_id(std::vector<Session>& sessions, std::string_view id);

}  // namespace mvd

namespace mvd::json {

// Read from a JSON string only: another text fails with the unknown-variant message naming the
// four texts, any other JSON value with "expected value".
template <>
struct Codec<SessionHealth> {
  static bool read(Reader& r, SessionHealth& out);
  static void write(Writer& w, SessionHealth v);
};

template <>
struct Codec<Session> {
  static constexpr Field<Session> fields[] = {
      required<&Session::id>("id"),
      required<&Session::session_id>("session_id"),
      required<&Session::label>("label"),
      required<&Session::created_at>("created_at"),
      required<&Session::last_resumed_at>("last_resumed_at"),
      required<&Session::health>("health"),
  };
  static bool read(Reader& r, Session& out) { return read_record(r, out, "struct Session", fields); }
  static void write(Writer& w, const Session& v) { write_record(w, v, fields); }
};

}  // namespace mvd::json
