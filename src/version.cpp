#include "version.hpp"

namespace mvd {

const char* const kAppVersion = "1.3.0";

}  // namespace mvd
