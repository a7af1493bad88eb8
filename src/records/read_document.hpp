#pragma once

#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "text/error.hpp"
#include "text/result.hpp"

namespace mvd::records_detail {

// One whole document read by its codec; a reader failure becomes a Serialization error.
template <class T>
Result<T> read_whole(std::string_view data, json::Input input = json::Input::Text) {
  json::Expected<T> read = json::read_document<T>(data, input);
  if (!read) return app_error_from_json(read.error());
  return std::move(read).value();
}

}  // namespace mvd::records_detail
