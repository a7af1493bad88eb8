#pragma once

#include <string>

namespace mvd {

// The one error type of the backend: a kind and one text, nothing else.
struct AppError {
  enum class Kind { ProjectNotFound, SessionNotFound, FolderNotFound, Io, Serialization, Message };

  Kind kind;
  std::string text;

  static AppError project_not_found(std::string id) { return {Kind::ProjectNotFound, std::move(id)}; }
  static AppError session_not_found(std::string id) { return {Kind::SessionNotFound, std::move(id)}; }
  static AppError folder_not_found(std::string path) { return {Kind::FolderNotFound, std::move(path)}; }
  static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static AppError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }

  bool operator==(const AppError&) const = default;
};

// The text of an operating-system error number: strerror's text, then " (os error N)".
// Never built from an exception's what(), which may carry paths.
std::string os_error_text(int errno_value);

// An Io error from an operating-system error number.
AppError app_error_from_io(int errno_value);
// An Io error from a short message of an error without a system code
// (such as "stream did not contain valid UTF-8").
AppError app_error_from_io_message(std::string text);

// "Project not found: " + id, ..., or the text alone for Message.
std::string app_error_display(const AppError& error);

}  // namespace mvd
