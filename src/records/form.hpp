#pragma once

namespace mvd {

// The two JSON forms of every record: the indented form of stored files and the compact form of
// command answers. Both carry the same keys in the same order with the same values.
enum class JsonForm {
  File,     // two-space indent, "key": value, no final line break
  Command,  // no white space at all
};

}  // namespace mvd
