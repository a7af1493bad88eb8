#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mvd::storage {

// Where the files live. Every function computes the folder afresh from the process environment
// (getenv, so tests set HOME / XDG_CONFIG_HOME per test) and creates nothing.

// The configuration folder: "Morvathdeck" inside $XDG_CONFIG_HOME when it is set and absolute, else
// inside $HOME/.config when HOME is set and not empty, else inside the .config folder of the password
// database's home entry, else inside the current folder ("./Morvathdeck"). Never fails.
std::filesystem::path config_dir();

// <config>/profiles.json
std::filesystem::path registry_path();

// <config>/profiles
std::filesystem::path profiles_dir();

// <config>/deleted-profiles: where a profile's folder waits while it is being deleted.
std::filesystem::path deleted_profiles_dir();

// True when the id is one plain path component: not empty, not "." or "..", and without "/", "\\"
// or NUL. Only such an id is ever turned into a path, so a damaged registry cannot make a later
// folder removal reach outside the profile's own folder.
bool is_plain_path_component(std::string_view id);

// <config>/profiles/<id>, or none when the id is not a plain path component. Creates nothing.
std::optional<std::filesystem::path> profile_dir(std::string_view id);

// <config>/profiles/<id>/data.json, or none when the id has no folder.
std::optional<std::filesystem::path> profile_data_path(std::string_view id);

}  // namespace mvd::storage
