#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A fuzz oracle that failed: says which and ends the process as a crash, so that libFuzzer keeps
// the input that caused it.
#define FUZZ_CHECK(condition, what)                                                       \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// The same, with a text that tells more (an error message, the text that did not read).
#define FUZZ_CHECK_SAYING(condition, what, detail)                                          \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n%s\n", __FILE__, __LINE__, what, \
                   std::string(detail).c_str());                                            \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
