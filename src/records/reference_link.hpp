#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "platform/services.hpp"
#include "records/form.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd {

// An address kept with a project, with its sign-in details. Required on reading: id, label, url,
// created_at; username, password and other default to the empty text, favorite to false.
struct ReferenceLink {
  std::string id;        // UUID, made by new_reference_link
  std::string label;
  std::string url;       // any text, never validated
  std::string username;
  std::string password;  // as typed; the whole document is encrypted when the profile has a PIN
  std::string other;
  bool favorite = false;
  text::Instant created_at;

  bool operator==(const ReferenceLink&) const = default;
};

// A new link: the five texts exactly as passed, a fresh id, favorite false, created_at now.
ReferenceLink new_reference_link(std::string label, std::string url, std::string username,
                                 std::string password, std::string other, platform::Clock& clock,
                                 platform::Random& random);

// One link object in the given form.
std::string serialize_reference_link(const ReferenceLink& link, JsonForm form);
// A JSON array of link objects in the given order.
std::string serialize_reference_links(const std::vector<ReferenceLink>& links, JsonForm form);

// Reads one link object from a whole JSON text (Serialization error on failure).
Result<ReferenceLink> deserialize_reference_link(std::string_view json_text);

// Removes every link whose id equals `id`, keeping the others in order; answers how many went.
std::size_t remove_link_by_id(std::vector<ReferenceLink>& links, std::string_view id);

}  // namespace mvd

namespace mvd::json {

template <>
struct Codec<ReferenceLink> {
  static constexpr Field<ReferenceLink> fields[] = {
      required<&ReferenceLink::id>("id"),
      required<&ReferenceLink::label>("label"),
      required<&ReferenceLink::url>("url"),
      defaulted<&ReferenceLink::username>("username"),
      defaulted<&ReferenceLink::password>("password"),
      defaulted<&ReferenceLink::other>("other"),
      defaulted<&ReferenceLink::favorite>("favorite"),
      required<&ReferenceLink::created_at>("created_at"),
  };
  static bool read(Reader& r, ReferenceLink& out) {
    return read_record(r, out, "struct ReferenceLink", fields);
  }
  static void write(Writer& w, const ReferenceLink& v) { write_record(w, v, fields); }
};

}  // namespace mvd::json
