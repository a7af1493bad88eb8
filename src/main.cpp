#include "shell/gtk/gtk_shell.hpp"

// Takes no command-line options: everything the program does is settled when it is built.
int main() { return mvd::shell::run(); }
