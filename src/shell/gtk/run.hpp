#pragma once

#include <string>
#include <vector>

namespace mvd::shell {

// The program: start-up, event loop and exit with the GTK shell; answers the exit status.
// `arguments` (the command line) are only handed over by a second start.
int run(std::vector<std::string> arguments);

}  // namespace mvd::shell
