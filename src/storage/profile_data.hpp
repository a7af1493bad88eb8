#pragma once

#include <optional>
#include <string_view>

#include "platform/services.hpp"
#include "records/project.hpp"
#include "storage/state.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The profile's plain AppData from <config>/profiles/<id>/data.json.
// - When the file's metadata cannot be read (no such file, or the id has no folder), the default
//   AppData, and nothing is read or written.
// - A read failure, text that is not UTF-8: Io.
// - Not an AppData (an encrypted envelope included): Serialization with the reader's text.
Result<AppData> load_plain_app_data(std::string_view id);

// Whether anything (a file, a link, a folder) lies where the profile's data file goes.
bool has_data_file(std::string_view id);

// Writes the whole document to <config>/profiles/<id>/data.json through write_replacing, creating
// the profile's folder and its parents first (0700). Without a key the plain file form; with a key
// the encryption envelope sealed with the held key (never derived again) and a fresh nonce drawn
// from `random`. Fails with Io, Serialization, or the envelope's Message; an id that is not a plain
// path component fails with Io (EINVAL) and nothing is created. On failure the previous file is
// unchanged.
Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random);
// The same with the system random generator.
Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id);

// Removes the folder of a profile that the registry no longer lists. The folder is first moved
// into <config>/deleted-profiles in one rename, so that a crash never leaves part of a profile
// under its own name, and then removed there, file by file, each removal a step
// (file_step_done). What earlier calls left there (a crash, a file that could not be removed) is
// removed first. Never fails: what cannot be removed stays in deleted-profiles for the next call,
// and the warning "Profile folder removal failed: " + the error text is logged. An id that is not a
// plain path component has no folder.
void remove_profile_folder(std::string_view id);

}  // namespace mvd::storage
