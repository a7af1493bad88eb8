#pragma once

#include "json/writer.hpp"

namespace mvd {

// The two JSON forms of every record: File (indented, stored files) and Command (compact,
// command answers). Both carry the same keys in the same order with the same values.
using JsonForm = json::Form;

}  // namespace mvd
