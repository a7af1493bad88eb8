#include "records/session.hpp"

#include <vector>

namespace mvd {

std::string_view session_health_text(SessionHealth health) {
  switch (health) {
    case SessionHealth::Valid: return "valid";
    case SessionHealth::Stale: return "stale";
    case SessionHealth::Expired: return "expired";
    case SessionHealth::Unknown: return "unknown";
  }
  return "unknown";
}

std::optional<SessionHealth> session_health_from_text(std::string_view text) {
  for (SessionHealth h : {SessionHealth::Valid, SessionHealth::Stale, SessionHealth::Expired,
                          SessionHealth::Unknown}) {
    if (session_health_text(h) == text) return h;
  }
  return std::nullopt;
}

std::size_t remove_session_by_id(std::vector<Session>& sessions, std::string_view id) {
  return std::erase_if(sessions, [&](const Session& s) { return s.id == id; });
}

}  // namespace mvd
