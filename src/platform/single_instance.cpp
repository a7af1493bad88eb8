/*
 * Turns a second start's folder and arguments into one byte string and back, and forms the names
 * of the Windows guard objects. The second start encodes, the running instance's window procedure
 * decodes, and no state is kept between calls.
 */
#include "platform/single_instance.hpp"

#include "text/unicode.hpp"

namespace mvd::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Valid UTF-8 with no NUL in it.
std::string clean_piece(std::string_view bytes) {
  std::string lossy = text::utf8_lossy(bytes);
  std::string out;
  out.reserve(lossy.size());
  for (char c : lossy) {
    // A NUL is valid UTF-8, and decode_handover stops at the first one, so a NUL kept here would
    // cut off the later arguments.
    if (c == '\0') {
      out += kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string encode_handover(std::string_view working_folder, std::span<const std::string> arguments) {
  std::string out;
  if (text::is_valid_utf8(working_folder) && working_folder.find('\0') == std::string_view::npos) {
    out += working_folder;
  }
  for (const std::string& argument : arguments) {
    out += '|';
    out += clean_piece(argument);
  }
  out += '\0';
  return out;
}

Handover decode_handover(std::string_view bytes) {
  std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::string text = text::utf8_lossy(bytes);
  Handover handover;
  std::string_view rest = text;
  std::size_t bar = rest.find('|');
  handover.working_folder = std::string(rest.substr(0, bar));
  // Without a bar, substr takes all that remains; "/w|a|" gives folder "/w" and arguments "a" and
  // "".
  while (bar != std::string_view::npos) {
    rest = rest.substr(bar + 1);
    bar = rest.find('|');
    handover.arguments.emplace_back(rest.substr(0, bar));
  }
  return handover;
}

GuardNames guard_names(std::string_view identifier) {
  std::string base(identifier);
  return {base + "-sim", base + "-sic", base + "-siw"};
}

}  // namespace mvd::platform
