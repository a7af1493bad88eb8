#include <string>
#include <vector>

#include "shell/gtk/run.hpp"

// Takes no command-line options: everything the program does is settled when it is built. The
// arguments only travel along when a second start hands over to the running instance.
int main(int argc, char** argv) { return mvd::shell::run(std::vector<std::string>(argv, argv + argc)); }
