/*
 * Checks the two text forms of an AppError and the ways one is made from an OS error number, an
 * I/O message or a JSON reader error. Each test builds errors through the factory functions or the
 * conversions, then compares them with expected errors or exact strings. The JSON case takes its
 * error from a real failed parse, so the reader's wording and position are checked along with the
 * conversion.
 */
#include "text/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace mvd {
namespace {

// The display form is the raw text and the JSON form is that text as one quoted string, so a
// newline in a folder name appears as a backslash and n only in the latter. An empty id keeps the
// prefix and its trailing space, while message() adds no prefix and trims nothing.
TEST(AppError, DisplayAndJsonForms) {
  struct Case {
    AppError error;
    std::string display;
    std::string json;
  };
  const std::vector<Case> cases = {
      {AppError::project_not_found("p1"), "Project not found: p1", R"("Project not found: p1")"},
      {AppError::project_not_found(""), "Project not found: ", R"("Project not found: ")"},
      {AppError::session_not_found("s"), "Session not found: s", R"("Session not found: s")"},
      {AppError::folder_not_found("C:\\a \"b\"\n"), "Folder not found: C:\\a \"b\"\n",
       R"("Folder not found: C:\\a \"b\"\n")"},
      {AppError::io("disk full"), "IO error: disk full", R"("IO error: disk full")"},
      {AppError::serialization("expected value at line 1 column 1"),
       "Serialization error: expected value at line 1 column 1",
       R"("Serialization error: expected value at line 1 column 1")"},
      {AppError::message("No profile is unlocked"), "No profile is unlocked", R"("No profile is unlocked")"},
      {AppError::message(""), "", R"("")"},
      {AppError::message(" x. "), " x. ", R"(" x. ")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_display(c.error), c.display);
    EXPECT_EQ(app_error_to_json(c.error), c.json);
  }
}

TEST(AppError, FromOsErrors) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(app_error_from_io(ENOENT), AppError::io("No such file or directory (os error 2)"));
  EXPECT_EQ(app_error_display(app_error_from_io(ENOSPC)), "IO error: No space left on device (os error 28)");
  // A number the system does not know still gives a text, with the number in both parts.
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
  EXPECT_EQ(app_error_from_io_message("stream did not contain valid UTF-8"),
            AppError::io("stream did not contain valid UTF-8"));
}

TEST(AppError, FromJsonErrors) {
  auto empty = json::parse_value("");
  ASSERT_FALSE(empty.ok());
  // The position is part of the message: no byte was read, so the column is 0.
  EXPECT_EQ(app_error_from_json(empty.error()),
            AppError::serialization("EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(app_error_display(app_error_from_json(empty.error())),
            "Serialization error: EOF while parsing a value at line 1 column 0");
  // An error without a position has no suffix.
  EXPECT_EQ(app_error_from_json(json::Error{"invalid type: null, expected u32", false, 0, 0}),
            AppError::serialization("invalid type: null, expected u32"));
}

}  // namespace
}  // namespace mvd
