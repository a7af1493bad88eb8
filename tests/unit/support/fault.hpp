#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "support/harness.hpp"

#ifndef MORVATHDECK_FAULT_SHIM_PATH
#define MORVATHDECK_FAULT_SHIM_PATH ""
#endif

namespace mvd::testing {

// One file operation of morvathdeck-call made to fail by the preloaded fault shim
// (tests/fault_shim): which calls count, and which of them fails.
struct Fault {
  std::string kinds;  // "open,rename,...": the kinds counted; empty for all
  std::string name;   // only calls on a path whose last component is this name; empty for any
  std::string nth;    // the counted call that fails (from 1), "every", "N+" (from the N-th on), "N,M" (both),
                      // or empty for none
  int error = EIO;
  bool from_start = false;  // counting starts at once (the start's own calls), else at arm()
};

inline bool fault_shim_built() { return !std::string(MORVATHDECK_FAULT_SHIM_PATH).empty(); }

// Where the shim looks for its sentinels: files that never exist, opened by a command.
inline std::string arm_path() { return "/nonexistent/mvd-fault-arm"; }
inline std::string disarm_path() { return "/nonexistent/mvd-fault-disarm"; }

// The environment of a morvathdeck-call whose file operations on paths under `under` fail as
// `fault` says, each counted one logged to `log`.
inline EnvMap with_fault(EnvMap env, const std::filesystem::path& under, const Fault& fault,
                         const std::filesystem::path& log) {
  env["LD_PRELOAD"] = MORVATHDECK_FAULT_SHIM_PATH;
  env["MVD_FAULT_UNDER"] = under.string();
  if (!fault.kinds.empty()) env["MVD_FAULT_KINDS"] = fault.kinds;
  if (!fault.name.empty()) env["MVD_FAULT_NAME"] = fault.name;
  if (!fault.nth.empty()) env["MVD_FAULT_NTH"] = fault.nth;
  env["MVD_FAULT_ERRNO"] = std::to_string(fault.error);
  if (!fault.from_start) env["MVD_FAULT_ARM"] = arm_path();
  env["MVD_FAULT_DISARM"] = disarm_path();
  env["MVD_FAULT_LOG"] = log.string();
  return env;
}

// The shim counts the calls between these two (a read of a file that is not there).
inline void arm(Harness& h) { (void)h.call("check_backup_encrypted", "{\"source\":" + json::quote(arm_path()) + "}"); }
inline void disarm(Harness& h) {
  (void)h.call("check_backup_encrypted", "{\"source\":" + json::quote(disarm_path()) + "}");
}

// A text's lines, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The counted calls in a shim's log, one line each.
inline std::vector<std::string> counted_calls(const std::filesystem::path& log) {
  return lines_of(read_file_text(log));
}

}  // namespace mvd::testing
