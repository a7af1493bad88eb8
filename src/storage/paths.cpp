/*
 * Builds the paths of the program's files from the process environment and a profile id. The
 * registry and both profile folders hang off config_dir, so a changed environment moves them
 * together. An id is checked in profile_dir before it is joined, and profile_data_path goes
 * through there to get the same check.
 */
#include "storage/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace mvd::storage {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The home folder: $HOME, else the password database's entry for this user.
std::optional<std::string> home_dir() {
  if (auto home = non_empty_env("HOME")) return home;
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest, hence the fixed one; an entry too large for
  // the buffer makes getpwuid_r fail, and the result is none.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path config_dir() {
  std::filesystem::path base;
  if (auto xdg = non_empty_env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = home_dir()) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    base = ".";
  }
  return base / "Morvathdeck";
}

std::filesystem::path registry_path() { return config_dir() / "profiles.json"; }

std::filesystem::path profiles_dir() { return config_dir() / "profiles"; }

std::filesystem::path deleted_profiles_dir() { return config_dir() / "deleted-profiles"; }

bool is_plain_path_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 is spelled out because a view made from the bare literal would stop at the NUL
  // and leave it out of the search.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::filesystem::path> profile_dir(std::string_view id) {
  if (!is_plain_path_component(id)) return std::nullopt;
  return profiles_dir() / std::string(id);
}

std::optional<std::filesystem::path> profile_data_path(std::string_view id) {
  auto dir = profile_dir(id);
  if (!dir) return std::nullopt;
  return *dir / "data.json";
}

}  // namespace mvd::storage
