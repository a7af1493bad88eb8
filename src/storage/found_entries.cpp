#include "storage/found_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "storage/backup.hpp"
#include "storage/descriptor.hpp"
#include "storage/paths.hpp"

namespace mvd::storage {

namespace {

// The last six characters of a temporary name, as mkostemp makes them.
bool is_random_suffix(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool is_this_users(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

FoundEntry look_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {FoundEntry::Kind::Nothing, 0};
    return {FoundEntry::Kind::Other, errno};
  }
  if (is_this_users(st) && S_ISDIR(st.st_mode)) return {FoundEntry::Kind::OwnFolder, 0};
  if (is_this_users(st) && S_ISREG(st.st_mode)) return {FoundEntry::Kind::OwnFile, 0};
  return {FoundEntry::Kind::Other, 0};
}

bool is_own_folder(const std::filesystem::path& path) { return look_at(path).kind == FoundEntry::Kind::OwnFolder; }

bool remove_own_file(const std::filesystem::path& path) {
  return look_at(path).kind == FoundEntry::Kind::OwnFile && ::unlink(path.c_str()) == 0;
}

Result<std::filesystem::path> profile_dir_to_write(std::string_view id) {
  std::optional<std::filesystem::path> dir = profile_dir(id);
  if (!dir) return app_error_from_io(EINVAL);
  for (const std::filesystem::path& place : {profiles_dir(), *dir}) {
    const FoundEntry found = look_at(place);
    if (found.kind == FoundEntry::Kind::Nothing) break;  // nor anything below it
    if (found.kind != FoundEntry::Kind::OwnFolder) return app_error_from_io(found.error_or(ENOTDIR));
  }
  return std::move(*dir);
}

std::optional<std::filesystem::path> own_profile_dir(std::string_view id) {
  Result<std::filesystem::path> dir = profile_dir_to_write(id);
  if (!dir) return std::nullopt;
  return std::move(dir).value();
}

std::optional<std::filesystem::path> own_profile_data_path(std::string_view id) {
  std::optional<std::filesystem::path> dir = own_profile_dir(id);
  if (!dir) return std::nullopt;
  return *dir / "data.json";
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kFixed = ".tmp";  // the fixed suffix of earlier versions
  constexpr std::string_view kStem = ".tmp-";
  const auto is_stored_name = [](std::string_view stored) {
    return stored == "data.json" || stored == "profiles.json" || is_backup_name(stored);
  };
  if (name.ends_with(kFixed)) return is_stored_name(name.substr(0, name.size() - kFixed.size()));
  if (name.size() <= kStem.size() + 6 || !is_random_suffix(name.substr(name.size() - 6))) return false;
  const std::string_view stem = name.substr(0, name.size() - 6);
  return stem.ends_with(kStem) && is_stored_name(stem.substr(0, stem.size() - kStem.size()));
}

namespace {

// A folder's listing, closed at the end of its scope.
class Listing {
 public:
  explicit Listing(const std::filesystem::path& dir) : dir_(::opendir(dir.c_str())) {}
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

Outcome<std::vector<std::string>, int> folder_names(const std::filesystem::path& dir) {
  Listing listing(dir);
  if (listing.get() == nullptr) return errno;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return errno;
  return names;
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  Outcome<std::vector<std::string>, int> listed = folder_names(dir);
  if (!listed) return;
  std::vector<std::string> names;
  for (std::string& name : *listed) {
    if (is_temporary_name(name)) names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) continue;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || !is_this_users(held)) continue;
    // A running writer holds its temporary locked until it has renamed it into place.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    (void)::unlink(path.c_str());
  }
}

}  // namespace mvd::storage
