/*
 * Turns an operating-system error number or a ready text into an Io AppError, and turns an
 * AppError of any kind into one line for display. os_error_text makes the text that
 * app_error_from_io wraps, and app_error_display later puts the kind's prefix before it.
 */
#include "text/error.hpp"

#include <string.h>  // strerrordesc_np

#include <charconv>

namespace mvd {

std::string os_error_text(int errno_value) {
  // strerrordesc_np is the untranslated description, whatever the locale.
  std::string out;
  // The call answers null for a number it does not know, so 99999 becomes "Unknown error 99999 (os
  // error 99999)".
  if (const char* desc = strerrordesc_np(errno_value)) {
    out = desc;
  } else {
    out = "Unknown error ";
    out += std::to_string(errno_value);
  }
  out += " (os error ";
  out += std::to_string(errno_value);
  out += ')';
  return out;
}

AppError app_error_from_io(int errno_value) { return AppError::io(os_error_text(errno_value)); }

AppError app_error_from_io_message(std::string text) { return AppError::io(std::move(text)); }

std::string app_error_display(const AppError& error) {
  std::string_view prefix;
  switch (error.kind) {
    case AppError::Kind::ProjectNotFound: prefix = "Project not found: "; break;
    case AppError::Kind::SessionNotFound: prefix = "Session not found: "; break;
    case AppError::Kind::FolderNotFound: prefix = "Folder not found: "; break;
    case AppError::Kind::Io: prefix = "IO error: "; break;
    case AppError::Kind::Serialization: prefix = "Serialization error: "; break;
    case AppError::Kind::Message: break;
  }
  std::string out;
  out.reserve(prefix.size() + error.text.size());
  out += prefix;
  out += error.text;
  return out;
}

}  // namespace mvd
