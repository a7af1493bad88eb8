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
#include "storage/backup.hpp"
#include "storage/bounded_read.hpp"
#include "storage/envelope.hpp"
#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "storage/private_files.hpp"
#include "storage/registry_file.hpp"
#include "storage/replacing_write.hpp"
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

// Whether a data file is protected: an envelope ("encrypted": true), or a plain document whose
// settings carry a PIN check text. Damaged content (not UTF-8, not JSON, no regular file, too
// large) counts as unprotected; a file that cannot be read fails with Io, since its flag cannot be
// known and a registry that guessed it would contradict the file.
Result<bool> data_file_has_pin(const fs::path& path) {
  auto bytes = read_file_telling(path);
  if (!bytes) {
    if (bytes.error().why == ReadFailure::Unreadable) return std::move(bytes).error().error;
    return false;
  }
  return text::is_valid_utf8(*bytes) && json_marks_pin(*bytes);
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
// adds the names moved to `moved`. Only real files of this user are the older layout's: anything
// else under a backup's name stays where it is. A listing that fails, or a move, fails with Io:
// the migration is done only once every backup is in the profile's folder.
Status move_backups(const fs::path& config, const fs::path& dir, std::vector<std::string>& moved) {
  Outcome<std::vector<std::string>, int> names = folder_names(config);
  if (!names) return app_error_from_io(names.error());
  for (const std::string& name : *names) {
    if (!is_backup_name(name) || look_at(config / name).kind != FoundEntry::Kind::OwnFile) continue;
    // Room for the name first: a move that cannot be remembered is not made.
    moved.reserve(moved.size() + 1);
    if (Status renamed = rename_step(config / name, dir / name); !renamed) return renamed;
    moved.push_back(name);
    (void)make_private_file(dir / name);
  }
  return {};
}

// The folders that a start without a readable registry lists, by name: every real folder (not a
// link) in the profiles folder that holds a data file and whose name has the form the program
// gives its profile ids (a folder named otherwise, with a line break or a leading blank, say, is
// none of its profiles). No profiles folder (or a file in its place) has none; a listing that
// cannot be made or fails half-way fails with Io, since a registry written from it would hide the
// rest.
Result<std::vector<std::string>> profile_folders_with_data() {
  std::vector<std::string> found;
  const fs::path profiles = profiles_dir();
  // A profiles folder that is no real folder of this user holds none of the program's profiles.
  if (look_at(profiles).kind == FoundEntry::Kind::Other) return found;
  Outcome<std::vector<std::string>, int> names = folder_names(profiles);
  if (!names) {
    if (names.error() == ENOENT || names.error() == ENOTDIR) return found;
    return app_error_from_io(names.error());
  }
  for (std::string& name : *names) {
    if (!text::is_uuid_v4_text(name) || !profile_dir(name) || !is_own_folder(profiles / name)) continue;
    if (!has_metadata(profiles / name / "data.json")) continue;
    found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The name of the n-th profile (from 0) that one start lists: the user's name, then the same with
// " 2", " 3"... after it, so that no two are equal under ASCII case folding.
std::string nth_name(const std::string& base, std::size_t n) {
  return n == 0 ? base : base + " " + std::to_string(n + 1);
}

// Puts back what a migration that could not write its registry had moved, so that the next start
// finds the older layout and tries again, and removes the profile folder it made for it. The write
// can fail after its rename (the folder flush), leaving a registry that points at the emptied
// profile; there was none before, so it is ours to remove. Runs once, when the scope ends before
// done(): also when the migration ran out of memory.
class PutBack {
 public:
  PutBack(const fs::path& config, const fs::path& dir) : config_(config), dir_(dir), registry_(registry_path()) {}
  PutBack(const PutBack&) = delete;
  PutBack& operator=(const PutBack&) = delete;
  ~PutBack() {
    if (!folder_made_ || done_) return;
    if (data_moved_) {
      rename_ignoring(dir_ / "data.json", config_ / "data.json");
      for (const std::string& backup : backups_) rename_ignoring(dir_ / backup, config_ / backup);
      if (registry_in_place_) ::unlink(registry_.c_str());
    }
    ::rmdir(dir_.c_str());
    (void)fsync_dir(config_);
    (void)fsync_dir(dir_.parent_path());
  }
  // Called before the folder is made: a new one, so that whatever of it stands is ours.
  void folder_made() { folder_made_ = true; }
  void data_moved() { data_moved_ = true; }
  std::vector<std::string>& backups() { return backups_; }
  // Set once the write renamed the registry into place.
  bool* registry_in_place() { return &registry_in_place_; }
  void done() { done_ = true; }

 private:
  fs::path config_;
  fs::path dir_;
  fs::path registry_;
  std::vector<std::string> backups_;
  bool folder_made_ = false;
  bool data_moved_ = false;
  bool registry_in_place_ = false;
  bool done_ = false;
};

}  // namespace

std::optional<PlainPinCheck> plain_document_pin_check(const Settings& settings) {
  if (!settings.pin_hash) return std::nullopt;
  return PlainPinCheck{*settings.pin_hash, settings.pin_salt.value_or(std::string())};
}

bool mend_pin_flags(ProfilesRegistry& registry) {
  bool changed = false;
  for (ProfileMeta& meta : registry.profiles) {
    const std::optional<fs::path> path = own_profile_data_path(meta.id);
    if (!path) continue;
    Result<std::string> head = read_file_head(*path, kEnvelopeOpening.size());
    if (!head) continue;
    if (*head == kEnvelopeOpening) {
      changed = changed || !meta.has_pin;
      meta.has_pin = true;
      continue;
    }
    // A plain flag over another file is told by the unlock, which reads it whole anyway.
    if (!meta.has_pin) continue;
    // An envelope laid out otherwise reads as no AppData and keeps its flag, as a damaged file does.
    Result<std::string> text = read_text_file(*path);
    if (!text) continue;
    Result<AppData> plain = deserialize_app_data(std::string_view(*text));
    if (!plain || plain_document_pin_check(plain->settings)) continue;
    meta.has_pin = false;
    changed = true;
  }
  return changed;
}

Result<std::optional<ProfilesRegistry>> migrate_profiles_from(const RegistryFile& file, platform::Environment& env,
                                                              platform::Clock& clock, platform::Random& random) {
  const fs::path config = config_dir();
  const fs::path old_data = config / "data.json";
  if (file.state == RegistryState::Read) return std::optional<ProfilesRegistry>{};
  // A registry that cannot be read is no damaged one: nothing may take its place.
  if (file.state == RegistryState::Unreadable) return registry_unreadable(file.error);

  // Only where no registry was ever written (nothing, or no file, stands at its name) can the older
  // layout still wait to be moved; a registry that does not read belongs to the present layout,
  // damaged. Only a real file of this user is the older layout's data file.
  const bool registry_missing = file.state == RegistryState::Missing || file.state == RegistryState::NoFile;
  const bool older_layout = registry_missing && look_at(old_data).kind == FoundEntry::Kind::OwnFile;
  Result<std::vector<std::string>> folders = profile_folders_with_data();
  if (!folders) return folders.error();
  if (!older_layout && folders->empty()) return std::optional<ProfilesRegistry>{};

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
  PutBack put_back(config, dir);
  if (older_layout) {
    // The profiles folder must be one of the program's own before anything is moved into it.
    if (Result<fs::path> place = profile_dir_to_write(ids.front()); !place) return place.error();
    put_back.folder_made();
    if (Status made = create_private_dirs(dir); !made) return made.error();
    (void)make_private_dir(profiles_dir());
    if (Status moved = rename_step(old_data, new_data); !moved) return moved.error();
    put_back.data_moved();
    (void)make_private_file(new_data);
  }
  if (backups_follow) {
    Status moved = move_backups(config, dir, put_back.backups());
    (void)fsync_dir(dir);
    (void)fsync_dir(config);
    if (!moved) return moved.error();
  }

  const text::Instant now = clock.now_utc();
  const std::string name = choose_name(env);
  ProfilesRegistry registry = default_profiles_registry();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ProfileMeta meta;
    meta.id = ids[i];
    meta.name = nth_name(name, i);
    meta.color = std::string(kFirstPaletteColor);
    Result<bool> has_pin = data_file_has_pin(dirs[i] / "data.json");
    if (!has_pin) return has_pin.error();
    meta.has_pin = *has_pin;
    meta.created_at = now;
    meta.last_used_at = now;
    meta.needs_naming = true;
    registry.profiles.push_back(std::move(meta));
  }
  registry.last_active_id = ids.front();
  // Folders that were there before stay as they are when the write fails: the next start lists
  // them again. What stands at profiles.json (a damaged registry, a folder) is kept beside it.
  if (Status saved = save_profiles_registry(registry, clock, put_back.registry_in_place(), RegistryWrite{true, {}});
      !saved) {
    return saved.error();
  }
  put_back.done();
  return std::optional<ProfilesRegistry>(std::move(registry));
}

Result<std::optional<ProfileMeta>> migrate_profiles(platform::Environment& env, platform::Clock& clock,
                                                    platform::Random& random) {
  Result<std::optional<ProfilesRegistry>> written = migrate_profiles_from(read_registry_file(), env, clock, random);
  if (!written) return std::move(written).error();
  if (!written->has_value()) return std::optional<ProfileMeta>{};
  return std::optional<ProfileMeta>((*written)->profiles.front());
}

Result<std::optional<ProfileMeta>> migrate_profiles() {
  return migrate_profiles(platform::process_environment(), platform::system_clock(), platform::system_random());
}

}  // namespace mvd::storage
