/*
 * Words the refusals of arguments and frees the buffers that answers are written into. The text
 * for a missing key or a wrong type makes its reason first and hands it to the three-argument
 * invalid_args_text, so the common prefix is spelled in one place. The pieces are joined as they
 * come, without escaping or a check of their encoding.
 */
#include "commands/answer.hpp"

#include "json/value.hpp"

namespace mvd::commands {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string invalid_args_text(std::string_view command, std::string_view reason) {
  std::string text = "invalid args for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return invalid_args_text(command, key, reason);
}

std::string invalid_type_reason(const json::Value& found, std::string_view wanted) {
  std::string reason = "invalid type: " + found.describe() + ", expected ";
  reason += wanted;
  return reason;
}

std::string invalid_type_text(std::string_view command, std::string_view key, const json::Value& found,
                              std::string_view wanted) {
  return invalid_args_text(command, key, invalid_type_reason(found, wanted));
}

void ListingScratch::release() noexcept {
  // The temporary leaves with the old buffer and frees it at the end of the statement.
  std::string().swap(text);
  std::vector<std::size_t>().swap(ends);
}

void AnswerMemory::release() noexcept {
  std::string().swap(text);
  listing.release();
}

}  // namespace mvd::commands
