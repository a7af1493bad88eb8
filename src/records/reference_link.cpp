/*
 * Creates reference links, removes them from a list by id, and converts single links and lists to
 * and from JSON. The clock and the random source are passed in, so a new link depends only on its
 * arguments.
 */
#include "records/reference_link.hpp"

#include "records/read_document.hpp"
#include "text/uuid.hpp"

namespace mvd {

ReferenceLink new_reference_link(std::string label, std::string url, std::string username,
                                 std::string password, std::string other, platform::Clock& clock,
                                 platform::Random& random) {
  ReferenceLink link;
  link.id = text::new_uuid_v4(random);
  link.label = std::move(label);
  link.url = std::move(url);
  link.username = std::move(username);
  link.password = std::move(password);
  link.other = std::move(other);
  link.favorite = false;
  // Unlike a project or a session, a link carries a single time, so one clock reading is enough.
  link.created_at = clock.now_utc();
  return link;
}

std::string serialize_reference_link(const ReferenceLink& link, JsonForm form) {
  return json::write_document(link, form);
}

std::string serialize_reference_links(const std::vector<ReferenceLink>& links, JsonForm form) {
  return json::write_document(links, form);
}

Result<ReferenceLink> deserialize_reference_link(std::string_view json_text) {
  return records_detail::read_whole<ReferenceLink>(json_text);
}

std::size_t remove_link_by_id(std::vector<ReferenceLink>& links, std::string_view id) {
  // An id that matches nothing leaves the list untouched and gives 0.
  return std::erase_if(links, [&](const ReferenceLink& l) { return l.id == id; });
}

}  // namespace mvd
