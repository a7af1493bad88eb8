#include "storage/profile_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "storage/backup.hpp"
#include "storage/bounded_read.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "storage/private_files.hpp"
#include "storage/replacing_write.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

Outcome<std::optional<std::string>, FileFailure> read_profile_data_file(const Subfolder& place) {
  if (place.kind != Subfolder::Kind::Opened) return std::optional<std::string>{};
  Outcome<std::string, FileFailure> bytes = read_entry(place.folder, "data.json");
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().why == ReadFailure::Missing) return std::optional<std::string>{};
  return std::move(bytes).error();
}

Outcome<std::optional<std::string>, FileFailure> read_profile_data_file(std::string_view id) {
  Result<Subfolder> dir = open_profile_folder(id);
  if (!dir) return FileFailure{ReadFailure::Unreadable, std::move(dir).error()};
  return read_profile_data_file(*dir);
}

Result<AppData> load_plain_app_data(const Subfolder& place) {
  Outcome<std::optional<std::string>, FileFailure> read = read_profile_data_file(place);
  if (!read) return std::move(read).error().error;
  if (!read->has_value()) return default_app_data();
  if (!text::is_valid_utf8(**read)) return app_error_from_io_message("stream did not contain valid UTF-8");
  document_size_hint().record((*read)->size());
  return deserialize_app_data(std::string_view(**read));
}

Result<AppData> load_plain_app_data(std::string_view id) {
  Result<Subfolder> dir = open_profile_folder(id);
  if (!dir) return std::move(dir).error();
  return load_plain_app_data(*dir);
}

namespace {

// Hands a writer's pieces to the temporary file of a replacing write; the first failure stops it.
class FileSink final : public json::Sink {
 public:
  explicit FileSink(FileOutput& out) : out_(out) {}
  bool put(char* data, std::size_t size) override {
    status_ = out_.write(std::string_view(data, size));
    bytes_ += size;
    return status_.ok();
  }
  Status& status() { return status_; }
  std::size_t bytes() const { return bytes_; }

 private:
  FileOutput& out_;
  Status status_;
  std::size_t bytes_ = 0;
};

}  // namespace

Status write_app_data(const Folder& dir, const AppData& data, const std::optional<ProfileKey>& key,
                      platform::Random& random, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  constexpr std::string_view target = "data.json";
  // The file form of the records cannot fail to be written: no Serialization error arises here.
  if (!key) {
    return write_replacing_with(
        dir, target,
        [&](FileOutput& out) -> Status {
          FileSink sink(out);
          json::write_document(data, json::Form::File, sink);
          document_size_hint().record(sink.bytes());
          return std::move(sink.status());
        },
        in_place);
  }
  // The cipher is set up before anything is written: its failure leaves no file behind.
  EnvelopeSealer sealer(*key, data.settings.lock_timeout_minutes);
  if (Status started = sealer.start(random); !started) return started;
  return write_replacing_with(
      dir, target,
      [&](FileOutput& out) -> Status {
        FileSink sink(out);
        json::Writer envelope(json::Form::File, sink);
        std::size_t plain_bytes = 0;
        Status sealed = sealer.write(envelope, [&](json::Writer& plain) {
          json::Codec<AppData>::write(plain, data);
          plain_bytes = plain.written();
        });
        envelope.finish();
        if (!sink.status()) return std::move(sink.status());
        if (sealed) document_size_hint().record(plain_bytes);
        return sealed;
      },
      in_place);
}

Status save_app_data(const Folder& config, const AppData& data, const std::optional<ProfileKey>& key,
                     std::string_view id, platform::Random& random, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  Result<Folder> dir = make_profile_folder(config, id);
  if (!dir) return std::move(dir).error();
  return write_app_data(*dir, data, key, random, in_place);
}

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  if (!is_plain_path_component(id)) return app_error_from_io(EINVAL);
  Result<Folder> config = make_config_folder();
  if (!config) return std::move(config).error();
  return save_app_data(*config, data, key, id, random, in_place);
}

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id) {
  return save_app_data(data, key, id, platform::system_random());
}

AppError profile_deleted() { return AppError::message("This profile was deleted; nothing was saved"); }

Result<Folder> open_unlocked_config(const std::optional<FolderIdentity>& opened_from) {
  Result<Subfolder> config = open_config_folder();
  if (!config) return std::move(config).error();
  if (config->kind == Subfolder::Kind::Opened) return std::move(config->folder);
  if (opened_from) return profile_deleted();
  return make_config_folder();
}

Result<std::optional<Folder>> open_unlocked_profile_folder(const Folder& config, std::string_view id,
                                                           const std::optional<FolderIdentity>& opened_from) {
  Result<Subfolder> place = open_profile_folder(config, id);
  if (!place) return std::move(place).error();
  if (place->kind != Subfolder::Kind::Opened) return std::optional<Folder>{};
  if (opened_from) {
    Result<FolderIdentity> now = identity_of(place->folder);
    if (!now) return std::move(now).error();
    if (*now != *opened_from) {
      return profile_folder_error(place->folder.path(), "it is no longer the folder the profile was opened from");
    }
  }
  return std::optional<Folder>(std::move(place->folder));
}

Status save_unlocked_profile(const Folder& config, AppStateFields& fields, const AppData& data,
                             const std::optional<ProfileKey>& key, platform::Random& random, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  const std::string& id = *fields.active_profile_id;
  Result<std::optional<Folder>> dir = open_unlocked_profile_folder(config, id, fields.profile_folder);
  if (!dir) return std::move(dir).error();
  if (dir->has_value()) {
    if (!fields.profile_folder) {
      Result<FolderIdentity> made = identity_of(**dir);
      if (!made) return std::move(made).error();
      fields.profile_folder = *made;
    }
    return write_app_data(**dir, data, key, random, in_place);
  }
  if (fields.profile_folder) return profile_deleted();
  // Never saved before: its first save makes its folder.
  Result<Folder> made = make_profile_folder(config, id);
  if (!made) return std::move(made).error();
  Result<FolderIdentity> identity = identity_of(*made);
  if (!identity) return std::move(identity).error();
  fields.profile_folder = *identity;
  return write_app_data(*made, data, key, random, in_place);
}

namespace {

constexpr std::string_view kDeletedProfiles = "deleted-profiles";

// A rename of a profile's folder between opened folders, flushed in both.
Status move_folder(const Folder& from, std::string_view id, const Folder& to) {
  if (Status moved = rename_step(from, id, to, id); !moved) return moved;
  if (Status flushed = fsync_folder(from); !flushed) return flushed;
  return fsync_folder(to);
}

// An entry that could not be looked at is an error; one that could is none.
Status look_failure(const FoundEntry& found) {
  return found.error != 0 ? Status(app_error_from_io(found.error)) : Status();
}

// deleted-profiles goes when it is left empty.
void remove_if_empty(const Folder& config, std::string_view name) {
  (void)::unlinkat(config.fd(), std::string(name).c_str(), AT_REMOVEDIR);
}

// Moves a folder that was set aside back to its place, when nothing stands there (the profiles
// folder made when it is not there yet). Where something else stands at the profile's place, the
// folder stays aside and that is success.
Status move_back_if_free(const Folder& config, const Folder& deleted, std::string_view id) {
  Result<Folder> profiles = make_profiles_folder(config);
  if (!profiles) return std::move(profiles).error();
  const FoundEntry at = look_at(*profiles, id);
  if (at.kind != FoundEntry::Kind::Nothing) return look_failure(at);
  return move_folder(deleted, id, *profiles);
}

// The configuration folder's deleted-profiles when it is a real folder of this user; none when
// nothing stands there, or something else does.
Result<std::optional<Folder>> opened_deleted(const Folder& config) {
  Result<Subfolder> found = open_subfolder(config, kDeletedProfiles);
  if (!found) return std::move(found).error();
  if (found->kind != Subfolder::Kind::Opened) return std::optional<Folder>{};
  return std::optional<Folder>(std::move(found->folder));
}

}  // namespace

void warn_removal(const Status& status) {
  if (!status) log_warning(kStorageLogTarget, "Profile folder removal failed: " + status.error().text);
}

Status remove_profile_folder(const Folder& config, std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  Result<Subfolder> profiles = open_profiles_folder(config);
  if (!profiles) return std::move(profiles).error();
  if (profiles->kind != Subfolder::Kind::Opened) return {};
  return remove_entry(profiles->folder, id);
}

Result<FolderAside> set_profile_folder_aside(const Folder& config, std::string_view id) {
  if (!is_plain_path_component(id)) return FolderAside::Nothing;
  Result<Subfolder> opened = open_profiles_folder(config);
  if (!opened) return std::move(opened).error();
  if (opened->kind != Subfolder::Kind::Opened) return FolderAside::Nothing;
  const Folder& profiles = opened->folder;
  // Only a real folder of this user is moved; a link the user put at its place goes once the
  // registry no longer lists the profile, and what it leads to stays. Anything else there is none
  // of the program's, and the profile's place cannot be told.
  struct stat at {};
  if (::fstatat(profiles.fd(), std::string(id).c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return FolderAside::Nothing;
    return profile_folder_error(profiles.path_of(id), os_error_text(errno));
  }
  if (S_ISLNK(at.st_mode)) return FolderAside::InPlace;
  if (!S_ISDIR(at.st_mode))
    return profile_folder_error(profiles.path_of(id), "something other than a folder stands there");
  if (at.st_uid != ::geteuid()) return profile_folder_error(profiles.path_of(id), "it belongs to another user");
  Result<Folder> deleted = open_or_make_subfolder(config, kDeletedProfiles);
  if (!deleted) return std::move(deleted).error();
  // An older copy of this profile that could not be put back, since its folder was there again.
  const FoundEntry older = look_at(*deleted, id);
  if (older.kind == FoundEntry::Kind::OwnFolder) {
    if (Status stale = remove_entry(*deleted, id); !stale) return std::move(stale).error();
  } else if (older.kind != FoundEntry::Kind::Nothing) {
    return app_error_from_io(older.error_or(EEXIST));
  }
  Status moved = move_folder(profiles, id, *deleted);
  if (moved) return FolderAside::Moved;
  // The profiles folder lies on another disk (nothing was moved): the folder stays where it is until
  // the registry no longer lists the profile.
  if (moved.error() == app_error_from_io(EXDEV)) {
    remove_if_empty(config, kDeletedProfiles);
    return FolderAside::InPlace;
  }
  // A move that is not on the disk is undone: the registry must not forget a folder still in place.
  if (look_at(*deleted, id).kind == FoundEntry::Kind::OwnFolder && move_folder(*deleted, id, profiles)) {
    remove_if_empty(config, kDeletedProfiles);
  }
  return std::move(moved).error();
}

Status put_profile_folder_back(const Folder& config, std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  Result<std::optional<Folder>> deleted = opened_deleted(config);
  if (!deleted) return std::move(deleted).error();
  Result<Subfolder> profiles = open_profiles_folder(config);
  if (!profiles) return std::move(profiles).error();
  if (!deleted->has_value() || profiles->kind != Subfolder::Kind::Opened) return app_error_from_io(ENOENT);
  Status moved = move_folder(**deleted, id, profiles->folder);
  if (moved) remove_if_empty(config, kDeletedProfiles);
  return moved;
}

Status put_profile_folder_back_if_aside(const Folder& config, std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  // Only a real folder of this user, in a deleted-profiles of its own, goes back.
  Result<std::optional<Folder>> deleted = opened_deleted(config);
  if (!deleted) return std::move(deleted).error();
  if (!deleted->has_value()) return {};
  const FoundEntry aside = look_at(**deleted, id);
  if (aside.kind != FoundEntry::Kind::OwnFolder) return look_failure(aside);
  Status moved = move_back_if_free(config, **deleted, id);
  if (moved) remove_if_empty(config, kDeletedProfiles);
  return moved;
}

void remove_set_aside_folder(const Folder& config, std::string_view id) {
  Result<std::optional<Folder>> deleted = opened_deleted(config);
  if (!deleted) return warn_removal(std::move(deleted).error());
  Status removed;
  if (deleted->has_value()) {
    const FoundEntry aside = look_at(**deleted, id);
    removed = aside.kind == FoundEntry::Kind::OwnFolder ? remove_entry(**deleted, id) : look_failure(aside);
  }
  remove_if_empty(config, kDeletedProfiles);
  warn_removal(removed);
}

void finish_profile_deletions(const Folder& config, const ProfilesRegistry& registry) {
  // A deleted-profiles that is no real folder of this user is none of the program's.
  Result<std::optional<Folder>> opened = opened_deleted(config);
  if (!opened) return warn_removal(std::move(opened).error());
  if (!opened->has_value()) return;
  const Folder& deleted = **opened;
  Status done;
  Outcome<std::vector<std::string>, int> listed = folder_names(deleted);
  if (!listed) done = app_error_from_io(listed.error());
  std::vector<std::string> names;
  if (listed) names = std::move(listed).value();
  for (const std::string& name : names) {
    // What the program did not set aside there (a link, a file) stays as it is.
    const FoundEntry aside = look_at(deleted, name);
    if (aside.kind != FoundEntry::Kind::OwnFolder) {
      if (Status failed = look_failure(aside); !failed && done) done = std::move(failed);
      continue;
    }
    const bool still_listed = std::any_of(registry.profiles.begin(), registry.profiles.end(),
                                          [&](const ProfileMeta& entry) { return entry.id == name; });
    if (still_listed) {
      // Its deletion was cut short before the registry forgot it: the profile is as it was.
      if (!is_plain_path_component(name)) continue;
      if (Status back = move_back_if_free(config, deleted, name); !back && done) done = std::move(back);
      continue;
    }
    if (Status gone = remove_entry(deleted, name); !gone && done) done = std::move(gone);
  }
  if (!names.empty()) remove_if_empty(config, kDeletedProfiles);
  warn_removal(done);
}

}  // namespace mvd::storage
