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
#include "storage/replacing_write.hpp"

namespace mvd::storage {

namespace {

// The last six characters of a temporary name, as the replacing write makes them.
bool is_random_suffix(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool is_this_users(const struct stat& st) { return st.st_uid == ::geteuid(); }

FoundEntry look_at_entry(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {FoundEntry::Kind::Nothing, 0};
    return {FoundEntry::Kind::Other, errno};
  }
  if (is_this_users(st) && S_ISDIR(st.st_mode)) return {FoundEntry::Kind::OwnFolder, 0};
  if (is_this_users(st) && S_ISREG(st.st_mode)) return {FoundEntry::Kind::OwnFile, 0};
  return {FoundEntry::Kind::Other, 0};
}

// A folder's listing, closed at the end of its scope.
class Listing {
 public:
  explicit Listing(DIR* dir) : dir_(dir) {}
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

Outcome<std::vector<std::string>, int> names_listed(const Listing& listing) {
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

}  // namespace

FoundEntry look_at(const std::filesystem::path& path) { return look_at_entry(AT_FDCWD, path.c_str()); }

FoundEntry look_at(const Folder& dir, std::string_view name) {
  return look_at_entry(dir.fd(), std::string(name).c_str());
}

bool remove_own_file(const Folder& dir, const std::string& name) {
  return look_at_entry(dir.fd(), name.c_str()).kind == FoundEntry::Kind::OwnFile &&
         ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
}

Status remove_entry(const Folder& parent, std::string_view name) {
  const std::string entry(name);
  for (int tries = 0;; ++tries) {
    Fd fd(::openat(parent.fd(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT && look_at(parent, entry).kind == FoundEntry::Kind::Nothing) return {};
      if (error != ENOTDIR) return app_error_from_io(error);
      // A link or a file: removed as it is, never followed.
      if (::unlinkat(parent.fd(), entry.c_str(), 0) == 0) {
        file_step_done(parent, entry);
        return {};
      }
      const int unlink_error = errno;
      if (unlink_error == ENOENT && look_at(parent, entry).kind == FoundEntry::Kind::Nothing) return {};
      // A folder swapped in since the open: walked as one.
      if (unlink_error == EISDIR && tries < 2) continue;
      return app_error_from_io(unlink_error);
    }
    const Folder dir(fd.release(), parent.path_of(entry));
    Status first;
    Outcome<std::vector<std::string>, int> names = folder_names(dir);
    if (!names) {
      first = app_error_from_io(names.error());
    } else {
      for (const std::string& inner : *names) {
        if (Status removed = remove_entry(dir, inner); !removed && first) first = std::move(removed);
      }
    }
    if (::unlinkat(parent.fd(), entry.c_str(), AT_REMOVEDIR) != 0) {
      return first ? Status(app_error_from_io(errno)) : first;
    }
    file_step_done(dir.path());
    return first;
  }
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

Outcome<std::vector<std::string>, int> folder_names(const std::filesystem::path& dir) {
  Listing listing(::opendir(dir.c_str()));
  return names_listed(listing);
}

Outcome<std::vector<std::string>, int> folder_names(const Folder& dir) {
  // A listing of its own: a descriptor opened anew, so that it starts at the folder's first entry.
  const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* opened = ::fdopendir(fd);
  if (opened == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  Listing listing(opened);
  return names_listed(listing);
}

void remove_stale_temporaries(const Folder& dir) {
  Outcome<std::vector<std::string>, int> listed = folder_names(dir);
  if (!listed) return;
  std::vector<std::string> names;
  for (std::string& name : *listed) {
    if (is_temporary_name(name)) names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    Fd fd(::openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) continue;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || !is_this_users(held)) continue;
    // A running writer holds its temporary locked until it has renamed it into place.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(dir.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
      continue;
    (void)::unlinkat(dir.fd(), name.c_str(), 0);
  }
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  if (Result<Folder> opened = open_folder_path(dir)) remove_stale_temporaries(*opened);
}

}  // namespace mvd::storage
