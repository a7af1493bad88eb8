#include "storage/profile_data.hpp"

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

namespace mvd::storage {

Result<AppData> load_plain_app_data(std::string_view id) {
  auto path = own_profile_data_path(id);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return default_app_data();
  auto content = read_text_file(*path);
  if (!content) return std::move(content).error();
  document_size_hint().record(content->size());
  return deserialize_app_data(std::string_view(*content));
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
  Result<std::filesystem::path> dir = profile_dir_to_write(id);
  if (!dir) return std::move(dir).error();
  if (Status made = create_private_dirs(*dir); !made) return made;
  const std::filesystem::path target = *dir / "data.json";
  // The file form of the records cannot fail to be written: no Serialization error arises here.
  if (!key) {
    return write_replacing_with(
        target,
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
      target,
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

Status remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status() : app_error_from_io(errno);
  Status first;
  if (S_ISDIR(st.st_mode)) {
    Outcome<std::vector<std::string>, int> names = folder_names(path);
    if (!names) {
      first = app_error_from_io(names.error());
    } else {
      for (const std::string& name : *names) {
        if (Status removed = remove_tree(path / name); !removed && first) first = std::move(removed);
      }
    }
    if (::rmdir(path.c_str()) != 0) return first ? Status(app_error_from_io(errno)) : first;
  } else if (::unlink(path.c_str()) != 0) {
    return app_error_from_io(errno);
  }
  file_step_done(path);
  return first;
}

namespace {

// A rename of a profile's folder, flushed in both folders.
Status move_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (Status moved = rename_step(from, to); !moved) return moved;
  if (Status flushed = fsync_dir(from.parent_path()); !flushed) return flushed;
  return fsync_dir(to.parent_path());
}

// An entry that could not be looked at is an error; one that could is none.
Status look_failure(const FoundEntry& found) {
  return found.error != 0 ? Status(app_error_from_io(found.error)) : Status();
}

// Moves a folder that was set aside back to its place, when nothing stands there and the
// profiles folder is a real folder of this user (made when it is not there yet). Where something
// else stands at either place, the folder stays aside and that is success.
Status move_back_if_free(const std::filesystem::path& aside, const std::filesystem::path& dir) {
  const FoundEntry at = look_at(dir);
  if (at.kind != FoundEntry::Kind::Nothing) return look_failure(at);
  const FoundEntry profiles = look_at(profiles_dir());
  if (profiles.kind == FoundEntry::Kind::Nothing) {
    if (Status made = create_private_dirs(profiles_dir()); !made) return made;
  } else if (profiles.kind != FoundEntry::Kind::OwnFolder) {
    return look_failure(profiles);
  }
  return move_folder(aside, dir);
}

void warn_removal(const Status& status) {
  if (!status) log_warning(kStorageLogTarget, "Profile folder removal failed: " + status.error().text);
}

}  // namespace

Status set_profile_folder_aside(std::string_view id) {
  const std::optional<std::filesystem::path> dir = profile_dir(id);
  if (!dir) return {};
  const FoundEntry at = look_at(*dir);
  if (at.error != 0) return app_error_from_io(at.error);
  // Only a real folder of this user in a profiles folder of its own is moved: what else stands at
  // the profile's place (a link, a file) stays where it is.
  if (at.kind != FoundEntry::Kind::OwnFolder || !is_own_folder(profiles_dir())) return {};
  const std::filesystem::path deleted = deleted_profiles_dir();
  const std::filesystem::path aside = deleted / std::string(id);
  const FoundEntry place = look_at(deleted);
  if (place.kind == FoundEntry::Kind::Nothing) {
    if (Status made = create_private_dirs(deleted); !made) return made;
  } else if (place.kind != FoundEntry::Kind::OwnFolder) {
    return app_error_from_io(place.error_or(ENOTDIR));
  }
  // An older copy of this profile that could not be put back, since its folder was there again.
  const FoundEntry older = look_at(aside);
  if (older.kind == FoundEntry::Kind::OwnFolder) {
    if (Status stale = remove_tree(aside); !stale) return stale;
  } else if (older.kind != FoundEntry::Kind::Nothing) {
    return app_error_from_io(older.error_or(EEXIST));
  }
  Status moved = move_folder(*dir, aside);
  // A move that is not on the disk is undone: the registry must not forget a folder still in place.
  if (!moved && is_own_folder(aside) && move_folder(aside, *dir)) (void)::rmdir(deleted.c_str());
  return moved;
}

Status put_profile_folder_back(std::string_view id) {
  const std::optional<std::filesystem::path> dir = profile_dir(id);
  if (!dir) return {};
  const std::filesystem::path deleted = deleted_profiles_dir();
  Status moved = move_folder(deleted / std::string(id), *dir);
  if (moved) (void)::rmdir(deleted.c_str());
  return moved;
}

Status put_profile_folder_back_if_aside(std::string_view id) {
  const std::optional<std::filesystem::path> dir = profile_dir(id);
  if (!dir) return {};
  const std::filesystem::path deleted = deleted_profiles_dir();
  const std::filesystem::path aside = deleted / std::string(id);
  // Only a real folder of this user, in a deleted-profiles of its own, goes back.
  if (!is_own_folder(deleted) || !is_own_folder(aside)) return {};
  Status moved = move_back_if_free(aside, *dir);
  if (moved) (void)::rmdir(deleted.c_str());
  return moved;
}

void remove_set_aside_folder(std::string_view id) {
  const std::filesystem::path deleted = deleted_profiles_dir();
  const std::filesystem::path aside = deleted / std::string(id);
  Status removed = is_own_folder(aside) ? remove_tree(aside) : Status();
  (void)::rmdir(deleted.c_str());
  warn_removal(removed);
}

void finish_profile_deletions(const ProfilesRegistry& registry) {
  const std::filesystem::path deleted = deleted_profiles_dir();
  // A deleted-profiles that is no real folder of this user is none of the program's.
  if (!is_own_folder(deleted)) return;
  Status done;
  Outcome<std::vector<std::string>, int> listed = folder_names(deleted);
  if (!listed) done = app_error_from_io(listed.error());
  std::vector<std::string> names;
  if (listed) names = std::move(listed).value();
  for (const std::string& name : names) {
    const std::filesystem::path aside = deleted / name;
    // What the program did not set aside there (a link, a file) stays as it is.
    if (!is_own_folder(aside)) continue;
    const bool listed = std::any_of(registry.profiles.begin(), registry.profiles.end(),
                                    [&](const ProfileMeta& entry) { return entry.id == name; });
    if (listed) {
      // Its deletion was cut short before the registry forgot it: the profile is as it was.
      const std::optional<std::filesystem::path> dir = profile_dir(name);
      if (!dir) continue;
      if (Status back = move_back_if_free(aside, *dir); !back && done) done = std::move(back);
      continue;
    }
    if (Status gone = remove_tree(aside); !gone && done) done = std::move(gone);
  }
  if (!names.empty()) (void)::rmdir(deleted.c_str());
  warn_removal(done);
}

}  // namespace mvd::storage
