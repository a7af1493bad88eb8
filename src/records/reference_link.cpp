#include "records/reference_link.hpp"

namespace mvd {

std::size_t remove_link_by_id(std::vector<ReferenceLink>& links, std::string_view id) {
  return std::erase_if(links, [&](const ReferenceLink& l) { return l.id == id; });
}

}  // namespace mvd
