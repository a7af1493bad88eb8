#pragma once

#include <string>

#include "platform/services.hpp"

namespace mvd::text {

// A random version-4 UUID in hyphenated lower-case text (36 characters), such as
// "3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5c", from 16 bytes of the given secure random source.
std::string new_uuid_v4(platform::Random& random);

}  // namespace mvd::text
