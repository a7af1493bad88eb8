#include "storage/profile_data.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "storage/atomic_file.hpp"
#include "storage/backup.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"

namespace mvd::storage {

Result<AppData> load_plain_app_data(std::string_view id) {
  auto path = profile_data_path(id);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return default_app_data();
  auto content = read_text_file(*path);
  if (!content) return std::move(content).error();
  document_size_hint().record(content->size());
  return deserialize_app_data(std::string_view(*content));
}

bool has_data_file(std::string_view id) {
  auto path = profile_data_path(id);
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0;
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
                     platform::Random& random) {
  auto dir = profile_dir(id);
  if (!dir) return app_error_from_io(EINVAL);
  if (Status made = create_private_dirs(*dir); !made) return made;
  const std::filesystem::path target = *dir / "data.json";
  // The file form of the records cannot fail to be written: no Serialization error arises here.
  if (!key) {
    return write_replacing_with(target, [&](FileOutput& out) -> Status {
      FileSink sink(out);
      json::write_document(data, json::Form::File, sink);
      document_size_hint().record(sink.bytes());
      return std::move(sink.status());
    });
  }
  // The cipher is set up before anything is written: its failure leaves no file behind.
  EnvelopeSealer sealer(*key, data.settings.lock_timeout_minutes);
  if (Status started = sealer.start(random); !started) return started;
  return write_replacing_with(target, [&](FileOutput& out) -> Status {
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
  });
}

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id) {
  return save_app_data(data, key, id, platform::system_random());
}

namespace {

// A file, or a folder with everything in it, removed without following a link; each removal is a
// step. Goes on past a failure, so that as much as possible goes, and answers the first.
Status remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status() : app_error_from_io(errno);
  Status first;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) first = app_error_from_io(ec.value());
    for (const std::filesystem::path& entry : entries) {
      if (Status removed = remove_tree(entry); !removed && first) first = std::move(removed);
    }
    if (::rmdir(path.c_str()) != 0) return first ? Status(app_error_from_io(errno)) : first;
  } else if (::unlink(path.c_str()) != 0) {
    return app_error_from_io(errno);
  }
  file_step_done(path);
  return first;
}

}  // namespace

void remove_profile_folder(std::string_view id) {
  const std::optional<std::filesystem::path> dir = profile_dir(id);
  if (!dir) return;
  const std::filesystem::path deleted = config_dir() / "deleted-profiles";
  Status removed = remove_tree(deleted);  // what earlier deletions left
  struct stat st {};
  if (::lstat(dir->c_str(), &st) == 0) {
    std::filesystem::path doomed = *dir;
    // Moved aside in one step first; where that cannot be done it goes where it is.
    if (create_private_dirs(deleted) && rename_step(*dir, deleted / std::string(id))) doomed = deleted / std::string(id);
    if (Status gone = remove_tree(doomed); !gone && removed) removed = std::move(gone);
    (void)::rmdir(deleted.c_str());
  }
  if (!removed) log_warning(kStorageLogTarget, "Profile folder removal failed: " + removed.error().text);
}

}  // namespace mvd::storage
