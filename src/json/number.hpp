#pragma once

#include <string>
#include <string_view>

namespace mvd::json::detail {

// A double as the reader's messages show it: the shortest digits that read back to the same value,
// written out in full without an exponent, with ".0" added when there is no fraction
// ("1.5", "1000.0", "0.0000001", "-0.0").
std::string describe_float(double value);

// A text as the reader's messages quote it: in double quotes, with \" \\ \n \r \t \0 and other
// control characters as \u{hex}; everything else unchanged.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace mvd::json::detail
