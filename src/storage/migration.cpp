#include "storage/migration.hpp"

#include <fcntl.h>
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

// Whether a data file (the entry `name` of an opened folder) is protected: an envelope
// ("encrypted": true), or a plain document whose settings carry a PIN check text. Damaged content
// (not UTF-8, not JSON, no regular file, too large) counts as unprotected; a file that cannot be
// read (or looked at) fails with Io, since its flag cannot be known and a registry that guessed it
// would contradict the file.
Result<bool> data_file_has_pin(const Folder& dir, std::string_view name) {
  auto bytes = read_entry(dir, name);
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

// Moves the configuration folder's backups into the profile folder, each a step of its own, and
// adds the names moved to `moved`. Only real files of this user are the older layout's: anything
// else under a backup's name stays where it is. A listing that fails, a look or a move, fails with
// Io: the migration is done only once every backup is in the profile's folder.
Status move_backups(const Folder& config, const Folder& dir, std::vector<std::string>& moved) {
  Outcome<std::vector<std::string>, int> names = folder_names(config);
  if (!names) return app_error_from_io(names.error());
  for (const std::string& name : *names) {
    if (!is_backup_name(name)) continue;
    const FoundEntry found = look_at(config, name);
    if (found.error != 0) return app_error_from_io(found.error);
    if (found.kind != FoundEntry::Kind::OwnFile) continue;
    // Room for the name first: a move that cannot be remembered is not made.
    moved.reserve(moved.size() + 1);
    if (Status renamed = rename_step(config, name, dir, name); !renamed) return renamed;
    moved.push_back(name);
    (void)make_private_entry(dir, name);
  }
  return {};
}

// A profile folder that a start without a readable registry lists, with the PIN flag its data file
// gives.
struct FolderWithData {
  std::string id;
  bool has_pin = false;
};

// The folders that a start without a readable registry lists, by name: every real folder (or a
// link the user put, followed) in the profiles folder that holds a data file and whose name has the form the program
// gives its profile ids (a folder named otherwise, with a line break or a leading blank, say, is
// none of its profiles). No profiles folder (or anything but a real folder of this user in its
// place) has none. A look, an open, a read or a listing that fails fails with Io, since a registry
// written from it would hide the rest. Each folder is opened only while it is looked into.
Result<std::vector<FolderWithData>> profile_folders_with_data(const Folder& config) {
  std::vector<FolderWithData> found;
  Result<Subfolder> profiles = open_profiles_folder(config);
  if (!profiles) return std::move(profiles).error();
  if (profiles->kind != Subfolder::Kind::Opened) return found;
  Outcome<std::vector<std::string>, int> names = folder_names(profiles->folder);
  if (!names) return app_error_from_io(names.error());
  std::sort(names->begin(), names->end());
  for (std::string& name : *names) {
    if (!text::is_uuid_v4_text(name) || !is_plain_path_component(name)) continue;
    // A link at a profile's place is that profile's folder moved elsewhere by the user: followed,
    // as every command follows it (left out, the registry written would hide the profile for good).
    struct stat seen {};
    if (::fstatat(profiles->folder.fd(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
      return app_error_from_io(errno);
    }
    Result<Subfolder> dir =
        S_ISLNK(seen.st_mode) ? open_profile_place(profiles->folder, name) : open_subfolder(profiles->folder, name);
    if (!dir) return std::move(dir).error();
    if (dir->kind != Subfolder::Kind::Opened) continue;
    const FoundEntry data = look_at(dir->folder, "data.json");
    if (data.error != 0) return app_error_from_io(data.error);
    if (data.kind == FoundEntry::Kind::Nothing) continue;
    Result<bool> has_pin = data_file_has_pin(dir->folder, "data.json");
    if (!has_pin) return std::move(has_pin).error();
    found.push_back({std::move(name), *has_pin});
  }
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
  PutBack(const Folder& config, std::string id) : config_(config), id_(std::move(id)) {}
  PutBack(const PutBack&) = delete;
  PutBack& operator=(const PutBack&) = delete;
  ~PutBack() {
    if (profiles_ == nullptr || done_) return;
    if (dir_ != nullptr && data_moved_) {
      (void)::renameat(dir_->fd(), "data.json", config_.fd(), "data.json");
      for (const std::string& backup : backups_) {
        (void)::renameat(dir_->fd(), backup.c_str(), config_.fd(), backup.c_str());
      }
      if (registry_in_place_) (void)::unlinkat(config_.fd(), "profiles.json", 0);
    }
    (void)::unlinkat(profiles_->fd(), id_.c_str(), AT_REMOVEDIR);
    (void)fsync_folder(config_);
    (void)fsync_folder(*profiles_);
  }
  // Called before the folder is made: a new one, so that whatever of it stands is ours.
  void folder_made(const Folder& profiles) { profiles_ = &profiles; }
  void folder_opened(const Folder& dir) { dir_ = &dir; }
  void data_moved() { data_moved_ = true; }
  std::vector<std::string>& backups() { return backups_; }
  // Set once the write renamed the registry into place.
  bool* registry_in_place() { return &registry_in_place_; }
  void done() { done_ = true; }

 private:
  const Folder& config_;
  std::string id_;
  const Folder* profiles_ = nullptr;
  const Folder* dir_ = nullptr;
  std::vector<std::string> backups_;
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
  Result<Subfolder> config = open_config_folder();
  if (!config || config->kind != Subfolder::Kind::Opened) return false;
  return mend_pin_flags(config->folder, registry);
}

bool mend_pin_flags(const Folder& config, ProfilesRegistry& registry) {
  bool changed = false;
  for (ProfileMeta& meta : registry.profiles) {
    Result<Subfolder> dir = open_profile_folder(config, meta.id);
    if (!dir || dir->kind != Subfolder::Kind::Opened) continue;
    Outcome<std::string, FileFailure> head = read_entry_head(dir->folder, "data.json", kEnvelopeOpening.size());
    if (!head) continue;
    if (*head == kEnvelopeOpening) {
      changed = changed || !meta.has_pin;
      meta.has_pin = true;
      continue;
    }
    // A plain flag over another file is told by the unlock, which reads it whole anyway.
    if (!meta.has_pin) continue;
    // An envelope laid out otherwise reads as no AppData and keeps its flag, as a damaged file does.
    Result<std::string> text = read_text(read_entry(dir->folder, "data.json"));
    if (!text) continue;
    Result<AppData> plain = deserialize_app_data(std::string_view(*text));
    if (!plain || plain_document_pin_check(plain->settings)) continue;
    meta.has_pin = false;
    changed = true;
  }
  return changed;
}

Result<std::optional<ProfilesRegistry>> migrate_profiles_from(const RegistryLock& lock, const RegistryFile& file,
                                                              platform::Environment& env, platform::Clock& clock,
                                                              platform::Random& random) {
  if (file.state == RegistryState::Read) return std::optional<ProfilesRegistry>{};
  // A registry that cannot be read is no damaged one: nothing may take its place.
  if (file.state == RegistryState::Unreadable) return registry_unreadable(file.error);
  const Folder& config = lock.config();

  // Only where no registry was ever written (nothing, or no file, stands at its name) can the older
  // layout still wait to be moved; a registry that does not read belongs to the present layout,
  // damaged. Only a real file of this user is the older layout's data file.
  const bool registry_missing = file.state == RegistryState::Missing || file.state == RegistryState::NoFile;
  bool older_layout = false;
  if (registry_missing) {
    const FoundEntry old_data = look_at(config, "data.json");
    if (old_data.error != 0) return app_error_from_io(old_data.error);
    older_layout = old_data.kind == FoundEntry::Kind::OwnFile;
  }
  Result<std::vector<FolderWithData>> folders = profile_folders_with_data(config);
  if (!folders) return std::move(folders).error();
  if (!older_layout && folders->empty()) return std::optional<ProfilesRegistry>{};

  // The older layout is moved into a new profile, listed first. The configuration folder's backups
  // follow it, or follow the one folder that a migration cut short after its data file moved left
  // behind a missing registry.
  std::vector<FolderWithData> listed;
  if (older_layout) {
    // The older layout's folders and files may carry wider modes than the program gives its own;
    // what is moved into the new layout gets those (folders 0700, files 0600). Best effort: a mode
    // that cannot be set stops nothing.
    (void)make_private_folder(config);
    Result<bool> has_pin = data_file_has_pin(config, "data.json");
    if (!has_pin) return std::move(has_pin).error();
    listed.push_back({text::new_uuid_v4(random), *has_pin});
  }
  const bool backups_follow = older_layout || (registry_missing && folders->size() == 1);
  listed.insert(listed.end(), std::make_move_iterator(folders->begin()), std::make_move_iterator(folders->end()));
  const std::string& first = listed.front().id;
  // Before the put-back, which works in them as the scope ends.
  Folder profiles;
  Folder dir;
  PutBack put_back(config, first);
  if (older_layout || backups_follow) {
    // The profiles folder must be one of the program's own (or the user's, through a link) before
    // anything is moved into it.
    Result<Folder> made = make_profiles_folder(config);
    if (!made) return std::move(made).error();
    profiles = std::move(made).value();
  }
  if (older_layout) {
    put_back.folder_made(profiles);
    Result<Folder> made = open_or_make_subfolder(profiles, first);
    if (!made) return std::move(made).error();
    dir = std::move(made).value();
    put_back.folder_opened(dir);
    (void)make_private_folder(profiles);
    if (Status moved = rename_step(config, "data.json", dir, "data.json"); !moved) return moved.error();
    put_back.data_moved();
    (void)make_private_entry(dir, "data.json");
  } else if (backups_follow) {
    Result<Subfolder> found = open_subfolder(profiles, first);
    if (!found) return std::move(found).error();
    if (found->kind != Subfolder::Kind::Opened) return app_error_from_io(ENOTDIR);
    dir = std::move(found->folder);
  }
  if (backups_follow) {
    Status moved = move_backups(config, dir, put_back.backups());
    (void)fsync_folder(dir);
    (void)fsync_folder(config);
    if (!moved) return moved.error();
  }

  const text::Instant now = clock.now_utc();
  const std::string name = choose_name(env);
  ProfilesRegistry registry = default_profiles_registry();
  registry.profiles.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    ProfileMeta meta;
    meta.id = listed[i].id;
    meta.name = nth_name(name, i);
    meta.color = std::string(kFirstPaletteColor);
    meta.has_pin = listed[i].has_pin;
    meta.created_at = now;
    meta.last_used_at = now;
    meta.needs_naming = true;
    registry.profiles.push_back(std::move(meta));
  }
  registry.last_active_id = first;
  // Folders that were there before stay as they are when the write fails: the next start lists
  // them again. What stands at profiles.json (a damaged registry, a folder) is kept beside it.
  if (Status saved =
          save_profiles_registry(lock, registry, clock, put_back.registry_in_place(), RegistryWrite{true, {}});
      !saved) {
    return saved.error();
  }
  put_back.done();
  return std::optional<ProfilesRegistry>(std::move(registry));
}

Result<std::optional<ProfileMeta>> migrate_profiles(platform::Environment& env, platform::Clock& clock,
                                                    platform::Random& random) {
  // Most starts find a registry that reads, and take no lock; a registry to write is read again
  // under the lock, as another process may have written one meanwhile.
  Result<Subfolder> config = open_config_folder();
  if (!config) return registry_unreadable(config.error());
  // No configuration folder: neither an older layout nor a profile folder to list.
  if (config->kind != Subfolder::Kind::Opened) return std::optional<ProfileMeta>{};
  const RegistryFile unlocked = read_registry_at(config->folder);
  if (unlocked.state == RegistryState::Read) return std::optional<ProfileMeta>{};
  if (unlocked.state == RegistryState::Unreadable) return registry_unreadable(unlocked.error);
  Result<RegistryLock> lock = RegistryLock::take(config->folder);
  if (!lock) return std::move(lock).error();
  Result<std::optional<ProfilesRegistry>> written =
      migrate_profiles_from(*lock, read_registry_at(lock->config()), env, clock, random);
  if (!written) return std::move(written).error();
  if (!written->has_value()) return std::optional<ProfileMeta>{};
  return std::optional<ProfileMeta>((*written)->profiles.front());
}

Result<std::optional<ProfileMeta>> migrate_profiles() {
  return migrate_profiles(platform::process_environment(), platform::system_clock(), platform::system_random());
}

}  // namespace mvd::storage
