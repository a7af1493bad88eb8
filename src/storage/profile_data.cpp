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

Outcome<std::optional<std::string>, FileFailure> read_profile_data_file(std::string_view id) {
  Result<Subfolder> dir = open_profile_folder(id);
  if (!dir) return FileFailure{ReadFailure::Unreadable, std::move(dir).error()};
  if (dir->kind != Subfolder::Kind::Opened) return std::optional<std::string>{};
  Outcome<std::string, FileFailure> bytes = read_entry(dir->folder, "data.json");
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().why == ReadFailure::Missing) return std::optional<std::string>{};
  return std::move(bytes).error();
}

Result<AppData> load_plain_app_data(std::string_view id) {
  Outcome<std::optional<std::string>, FileFailure> read = read_profile_data_file(id);
  if (!read) return std::move(read).error().error;
  if (!read->has_value()) return default_app_data();
  if (!text::is_valid_utf8(**read)) return app_error_from_io_message("stream did not contain valid UTF-8");
  document_size_hint().record((*read)->size());
  return deserialize_app_data(std::string_view(**read));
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

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  Result<Folder> dir = make_profile_folder(id);
  if (!dir) return std::move(dir).error();
  constexpr std::string_view target = "data.json";
  // The file form of the records cannot fail to be written: no Serialization error arises here.
  if (!key) {
    return write_replacing_with(
        *dir, target,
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
      *dir, target,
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

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id) {
  return save_app_data(data, key, id, platform::system_random());
}

namespace {

constexpr std::string_view kProfiles = "profiles";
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

// Moves a folder that was set aside back to its place, when nothing stands there and the
// profiles folder is a real folder of this user (made when it is not there yet). Where something
// else stands at either place, the folder stays aside and that is success.
Status move_back_if_free(const Folder& config, const Folder& deleted, std::string_view id) {
  Result<Subfolder> found = open_subfolder(config, kProfiles);
  if (!found) return std::move(found).error();
  if (found->kind == Subfolder::Kind::Foreign) return {};
  Folder profiles;
  if (found->kind == Subfolder::Kind::Opened) {
    profiles = std::move(found->folder);
  } else {
    Result<Folder> made = open_or_make_subfolder(config, kProfiles);
    if (!made) return std::move(made).error();
    profiles = std::move(made).value();
  }
  const FoundEntry at = look_at(profiles, id);
  if (at.kind != FoundEntry::Kind::Nothing) return look_failure(at);
  return move_folder(deleted, id, profiles);
}

void warn_removal(const Status& status) {
  if (!status) log_warning(kStorageLogTarget, "Profile folder removal failed: " + status.error().text);
}

// The configuration folder's entry `name` when it is a real folder of this user; none when nothing
// stands there, or something else does (or the configuration folder is not there).
Result<std::optional<Folder>> opened_own(const Folder& config, std::string_view name) {
  Result<Subfolder> found = open_subfolder(config, name);
  if (!found) return std::move(found).error();
  if (found->kind != Subfolder::Kind::Opened) return std::optional<Folder>{};
  return std::optional<Folder>(std::move(found->folder));
}

// The configuration folder and its own sub-folder of a name, each opened when it is there.
struct ConfigPlace {
  std::optional<Folder> config;
  std::optional<Folder> own;
};

Result<ConfigPlace> opened_place(std::string_view name) {
  Result<Subfolder> config = open_config_folder();
  if (!config) return std::move(config).error();
  ConfigPlace place;
  if (config->kind != Subfolder::Kind::Opened) return place;
  Result<std::optional<Folder>> own = opened_own(config->folder, name);
  if (!own) return std::move(own).error();
  place.config = std::move(config->folder);
  place.own = std::move(*own);
  return place;
}

}  // namespace

Status remove_profile_folder(std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  Result<ConfigPlace> at = opened_place(kProfiles);
  if (!at) return std::move(at).error();
  if (!at->own) return {};
  return remove_entry(*at->own, id);
}

Status set_profile_folder_aside(std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  Result<ConfigPlace> place = opened_place(kProfiles);
  if (!place) return std::move(place).error();
  if (!place->own) return {};
  const Folder& config = *place->config;
  const Folder& profiles = *place->own;
  // Only a real folder of this user in a profiles folder of its own is moved: what else stands at
  // the profile's place (a link, a file) stays where it is.
  const FoundEntry at = look_at(profiles, id);
  if (at.error != 0) return app_error_from_io(at.error);
  if (at.kind != FoundEntry::Kind::OwnFolder) return {};
  Result<Folder> deleted = open_or_make_subfolder(config, kDeletedProfiles);
  if (!deleted) return std::move(deleted).error();
  // An older copy of this profile that could not be put back, since its folder was there again.
  const FoundEntry older = look_at(*deleted, id);
  if (older.kind == FoundEntry::Kind::OwnFolder) {
    if (Status stale = remove_entry(*deleted, id); !stale) return stale;
  } else if (older.kind != FoundEntry::Kind::Nothing) {
    return app_error_from_io(older.error_or(EEXIST));
  }
  Status moved = move_folder(profiles, id, *deleted);
  // A move that is not on the disk is undone: the registry must not forget a folder still in place.
  if (!moved && look_at(*deleted, id).kind == FoundEntry::Kind::OwnFolder && move_folder(*deleted, id, profiles)) {
    remove_if_empty(config, kDeletedProfiles);
  }
  return moved;
}

Status put_profile_folder_back(std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  Result<ConfigPlace> at = opened_place(kDeletedProfiles);
  if (!at) return std::move(at).error();
  if (!at->config) return app_error_from_io(ENOENT);
  Result<std::optional<Folder>> profiles = opened_own(*at->config, kProfiles);
  if (!profiles) return std::move(profiles).error();
  if (!at->own || !profiles->has_value()) return app_error_from_io(ENOENT);
  Status moved = move_folder(*at->own, id, **profiles);
  if (moved) remove_if_empty(*at->config, kDeletedProfiles);
  return moved;
}

Status put_profile_folder_back_if_aside(std::string_view id) {
  if (!is_plain_path_component(id)) return {};
  // Only a real folder of this user, in a deleted-profiles of its own, goes back.
  Result<ConfigPlace> at = opened_place(kDeletedProfiles);
  if (!at) return std::move(at).error();
  if (!at->own) return {};
  const FoundEntry aside = look_at(*at->own, id);
  if (aside.kind != FoundEntry::Kind::OwnFolder) return look_failure(aside);
  Status moved = move_back_if_free(*at->config, *at->own, id);
  if (moved) remove_if_empty(*at->config, kDeletedProfiles);
  return moved;
}

void remove_set_aside_folder(std::string_view id) {
  Result<ConfigPlace> at = opened_place(kDeletedProfiles);
  if (!at) return warn_removal(std::move(at).error());
  Status removed;
  if (at->own) {
    const FoundEntry aside = look_at(*at->own, id);
    removed = aside.kind == FoundEntry::Kind::OwnFolder ? remove_entry(*at->own, id) : look_failure(aside);
  }
  if (at->config) remove_if_empty(*at->config, kDeletedProfiles);
  warn_removal(removed);
}

void finish_profile_deletions(const ProfilesRegistry& registry) {
  // A deleted-profiles that is no real folder of this user is none of the program's.
  Result<ConfigPlace> at = opened_place(kDeletedProfiles);
  if (!at) return warn_removal(std::move(at).error());
  if (!at->own) return;
  const Folder& config = *at->config;
  const Folder& deleted = *at->own;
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
