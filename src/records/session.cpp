/*
 * Creates and removes session records, converts them to and from JSON, and defines how a session's
 * health is spelled. The spelling lives in session_health_text alone: parsing, the JSON codec and
 * its error message all go through it, so reading and writing cannot drift apart.
 */
#include "records/session.hpp"

#include <array>
#include <vector>

#include "records/read_document.hpp"
#include "text/uuid.hpp"

namespace mvd {

namespace {
// Parsing tries only the values listed here, so a new enumerator must be added as well or its text
// is refused on reading. The order is also the order of the names in the error message.
constexpr std::array<SessionHealth, 4> kAllHealth = {SessionHealth::Valid, SessionHealth::Stale,
                                                     SessionHealth::Expired, SessionHealth::Unknown};
}  // namespace

std::string_view session_health_text(SessionHealth health) {
  switch (health) {
    case SessionHealth::Valid: return "valid";
    case SessionHealth::Stale: return "stale";
    case SessionHealth::Expired: return "expired";
    case SessionHealth::Unknown: return "unknown";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "unknown";
}

std::optional<SessionHealth> session_health_from_text(std::string_view text) {
  for (SessionHealth h : kAllHealth) {
    // Exact comparison: "stale" gives Stale, while "Stale" and the empty text match nothing.
    if (session_health_text(h) == text) return h;
  }
  return std::nullopt;
}

std::string serialize_session_health(SessionHealth health) {
  return json::quote(session_health_text(health));
}

Session new_session(std::string session_id, std::string label, platform::Clock& clock,
                    platform::Random& random) {
  Session s;
  s.id = text::new_uuid_v4(random);
  s.session_id = std::move(session_id);
  s.label = std::move(label);
  s.created_at = clock.now_utc();
  s.last_resumed_at = s.created_at;  // one reading for both
  s.health = SessionHealth::Unknown;
  return s;
}

std::string serialize_session(const Session& session, JsonForm form) {
  return json::write_document(session, form);
}

std::string serialize_sessions(const std::vector<Session>& sessions, JsonForm form) {
  return json::write_document(sessions, form);
}

Result<Session> deserialize_session(std::string_view json_text) {
  return records_detail::read_whole<Session>(json_text);
}

std::size_t remove_session_by_id(std::vector<Session>& sessions, std::string_view id) {
  return std::erase_if(sessions, [&](const Session& s) { return s.id == id; });
}

}  // namespace mvd

namespace mvd::json {

bool Codec<SessionHealth>::read(Reader& r, SessionHealth& out) {
  // Looks at the next character without reading a value, so end of input and a wrong type get
  // their own messages before read_string runs.
  const int next = r.peek();
  if (next == -1) return r.fail_at_next("EOF while parsing a value");
  if (next != '"') return r.fail_at_next("expected value");
  std::string text;
  if (!r.read_string(text)) return false;
  if (auto health = session_health_from_text(text)) {
    // Written only on a match; on each failing path out keeps its earlier value.
    out = *health;
    return true;
  }
  std::string message = "unknown variant `" + text + "`, expected one of ";
  for (std::size_t i = 0; i < kAllHealth.size(); ++i) {
    // The separator goes before each name but the first, so none trails at the end.
    if (i) message += ", ";
    message += '`';
    message += session_health_text(kAllHealth[i]);
    message += '`';
  }
  return r.fail(std::move(message));
}

void Codec<SessionHealth>::write(Writer& w, SessionHealth v) { w.string(session_health_text(v)); }

}  // namespace mvd::json
