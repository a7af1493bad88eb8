#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace mvd::storage {

// File primitives shared by every writer of the configuration folder. All of them keep the
// folder private: folders they create get mode 0700, files they create or replace get 0600
// (unprotected profiles keep link passwords in the clear).

// The temporary file beside a target: the target's path with ".tmp" appended
// (profiles.json -> profiles.json.tmp, data.json -> data.json.tmp).
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Creates the folder and every missing parent, each new one with mode 0700. An existing folder
// is left as it is. Fails with Io.
Status create_private_dirs(const std::filesystem::path& dir);

// What write_private_file does with a symbolic link at its path.
enum class Links {
  Refuse,  // the program's own files: a link fails with Io (ELOOP)
  Follow,  // a destination the user chose: written through to the link's target, as a copy would
};

// Creates (or truncates) the file with mode 0600, writes all bytes, flushes them to the disk
// (fsync) and closes it. An existing file is set to 0600 first. Not atomic on its own: use it
// for a temporary file, or through write_replacing. Fails with Io.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, Links links = Links::Refuse);

// The replacing write of every stored file: writes the text to temporary_path(target) with
// write_private_file, renames it over the target, then flushes the folder (fsync), so that a
// crash at any moment leaves either the old or the new target, never an empty or partial one.
// On failure the target keeps its previous content and the temporary file is left in place
// (the next write truncates and reuses it). Fails with Io. The folder must exist.
Status write_replacing(const std::filesystem::path& target, std::string_view text);

// Flushes a folder's entries to the disk (after a rename or link in it). Fails with Io.
Status fsync_dir(const std::filesystem::path& dir);

// Reads a whole file as bytes. Fails with Io (os error text).
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace mvd::storage
