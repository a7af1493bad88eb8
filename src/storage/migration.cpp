#include "storage/migration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "json/value.hpp"
#include "records/project.hpp"
#include "storage/atomic_file.hpp"
#include "storage/backup.hpp"
#include "storage/paths.hpp"
#include "storage/registry_file.hpp"
#include "text/unicode.hpp"
#include "text/uuid.hpp"

namespace mvd::storage {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstPaletteColor = "#3B82F6";

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool json_marks_pin(std::string_view content) {
  json::Expected<json::Value> parsed = json::parse_value(content);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return false;
  if (const json::Value* encrypted = parsed->find("encrypted");
      encrypted && encrypted->kind() == json::Value::Kind::Boolean && encrypted->as_bool())
    return true;
  // An older plain document that kept its PIN check in its settings is protected too: the
  // unlocking commands check the PIN against it and seal the document on first unlock. Read it
  // as they do, so that a profile marked protected here can always be opened there.
  Result<AppData> document = deserialize_app_data(content);
  return document && plain_document_pin_check(document->settings).has_value();
}

// Whether the older data file is protected: an envelope ("encrypted": true), or a plain document
// whose settings carry a PIN check text. Unreadable or non-JSON content counts as unprotected.
bool older_file_has_pin(const fs::path& path) {
  Result<std::string> bytes = read_text_file(path);
  return bytes && json_marks_pin(*bytes);
}

// The profile's name: USERNAME, or USER when USERNAME is not set (or not valid UTF-8); the text as
// read when it is not blank, else "Default".
std::string choose_name(platform::Environment& env) {
  std::optional<std::string> value = env.get("USERNAME");
  if (!value || !text::is_valid_utf8(*value)) value = env.get("USER");
  if (value && text::is_valid_utf8(*value) && !text::is_blank(*value)) return *value;
  return "Default";
}

void rename_ignoring(const fs::path& from, const fs::path& to) { ::rename(from.c_str(), to.c_str()); }

// Moves the configuration folder's backups into the profile folder, each a step of its own, and
// answers the names moved. A failure to list the folder or to move one is ignored.
std::vector<std::string> move_backups(const fs::path& config, const fs::path& dir) {
  std::vector<std::string> moved;
  std::error_code ec;
  fs::directory_iterator it(config, ec);
  if (ec) return moved;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_backup_name(name)) continue;
    if (!rename_step(it->path(), dir / name)) continue;
    moved.push_back(name);
    (void)make_private_file(dir / name);
  }
  return moved;
}

// The folders that a start without a readable registry lists, by name: every real folder (not a
// link) in the profiles folder that holds a data file and whose name is a profile id (one that
// profile_dir takes, in UTF-8 as the registry's text must be). No profiles folder has none; a
// listing that fails half-way fails with Io, since a registry written from it would hide the rest.
Result<std::vector<std::string>> profile_folders_with_data() {
  std::vector<std::string> found;
  std::error_code ec;
  fs::directory_iterator it(profiles_dir(), ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !profile_dir(name)) continue;
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    if (!has_metadata(it->path() / "data.json")) continue;
    found.push_back(name);
  }
  if (ec) return app_error_from_io(ec.value());
  std::sort(found.begin(), found.end());
  return found;
}

// The name of the n-th profile (from 0) that one start lists: the user's name, then the same with
// " 2", " 3"... after it, so that no two are equal under ASCII case folding.
std::string nth_name(const std::string& base, std::size_t n) {
  return n == 0 ? base : base + " " + std::to_string(n + 1);
}

}  // namespace

std::optional<PlainPinCheck> plain_document_pin_check(const Settings& settings) {
  if (!settings.pin_hash) return std::nullopt;
  return PlainPinCheck{*settings.pin_hash, settings.pin_salt.value_or(std::string())};
}

Result<std::optional<ProfileMeta>> migrate_profiles(platform::Environment& env, platform::Clock& clock,
                                                    platform::Random& random) {
  const fs::path config = config_dir();
  const fs::path old_data = config / "data.json";
  if (read_profiles_registry()) return std::optional<ProfileMeta>{};

  // Only where there is no registry at all can the older layout still wait to be moved; a
  // registry that cannot be read belongs to the present layout, damaged.
  const bool registry_missing = !has_metadata(registry_path());
  const bool older_layout = registry_missing && has_metadata(old_data);
  Result<std::vector<std::string>> folders = profile_folders_with_data();
  if (!folders) return folders.error();
  if (!older_layout && folders->empty()) return std::optional<ProfileMeta>{};

  // The older layout is moved into a new profile, listed first. The configuration folder's backups
  // follow it, or follow the one folder that a migration cut short after its data file moved left
  // behind a missing registry.
  std::vector<std::string> ids;
  if (older_layout) {
    // The older layout's folders and files may carry wider modes than the program gives its own;
    // what is moved into the new layout gets those (folders 0700, files 0600). Best effort: a mode
    // that cannot be set stops nothing.
    (void)make_private_dir(config);
    ids.push_back(text::new_uuid_v4(random));
  }
  const bool backups_follow = older_layout || (registry_missing && folders->size() == 1);
  ids.insert(ids.end(), folders->begin(), folders->end());
  std::vector<fs::path> dirs;
  for (const std::string& id : ids) {
    std::optional<fs::path> folder = profile_dir(id);
    // Never happens (each id is a new UUID or a name that profile_dir took): no path is built from
    // an id that profile_dir refuses.
    if (!folder) return app_error_from_io(EINVAL);
    dirs.push_back(std::move(*folder));
  }
  const fs::path& dir = dirs.front();
  const fs::path new_data = dir / "data.json";
  if (older_layout) {
    if (Status made = create_private_dirs(dir); !made) return made.error();
    (void)make_private_dir(profiles_dir());
    if (Status moved = rename_step(old_data, new_data); !moved) return moved.error();
    (void)make_private_file(new_data);
  }
  std::vector<std::string> moved;
  if (backups_follow) {
    moved = move_backups(config, dir);
    (void)fsync_dir(dir);
    (void)fsync_dir(config);
  }

  const text::Instant now = clock.now_utc();
  const std::string name = choose_name(env);
  ProfilesRegistry registry = default_profiles_registry();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ProfileMeta meta;
    meta.id = ids[i];
    meta.name = nth_name(name, i);
    meta.color = std::string(kFirstPaletteColor);
    meta.has_pin = older_file_has_pin(dirs[i] / "data.json");
    meta.created_at = now;
    meta.last_used_at = now;
    meta.needs_naming = true;
    registry.profiles.push_back(std::move(meta));
  }
  registry.last_active_id = ids.front();
  if (Status saved = save_profiles_registry(registry, clock); !saved) {
    // Put back what this run moved, so that the next start finds the older layout and tries
    // again. The write can fail after its rename (the folder flush), leaving a registry that
    // points at the emptied profile; there was none before, so it is ours to remove. Folders that
    // were there before stay as they are: the next start lists them again.
    if (older_layout) {
      rename_ignoring(new_data, old_data);
      for (const std::string& backup : moved) rename_ignoring(dir / backup, config / backup);
      ::unlink(registry_path().c_str());
      ::rmdir(dir.c_str());
      (void)fsync_dir(config);
    }
    return saved.error();
  }
  return std::optional<ProfileMeta>{std::move(registry.profiles.front())};
}

Result<std::optional<ProfileMeta>> migrate_profiles() {
  return migrate_profiles(platform::process_environment(), platform::system_clock(), platform::system_random());
}

}  // namespace mvd::storage
