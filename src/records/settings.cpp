#include "records/settings.hpp"

namespace mvd {

Settings default_settings() { return Settings{}; }

}  // namespace mvd
