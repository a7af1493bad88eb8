#include "records/registry.hpp"

namespace mvd {

ProfilesRegistry default_profiles_registry() { return ProfilesRegistry{1, {}, std::nullopt}; }

}  // namespace mvd
