#include "storage/registry_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>
#include <unordered_set>

#include "storage/bounded_read.hpp"
#include "storage/descriptor.hpp"
#include "storage/folder.hpp"
#include "storage/paths.hpp"
#include "storage/private_files.hpp"
#include "storage/replacing_write.hpp"
#include "text/time.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

namespace {

constexpr std::string_view kRegistryName = "profiles.json";

// The first entry of each id; a hand edit may list one twice.
void keep_first_of_each_id(std::vector<ProfileMeta>& profiles) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(profiles.size());
  std::vector<ProfileMeta> kept;
  kept.reserve(profiles.size());
  for (ProfileMeta& meta : profiles) {
    if (seen.count(meta.id) == 0) {
      kept.push_back(std::move(meta));
      seen.insert(kept.back().id);
    }
  }
  profiles = std::move(kept);
}

// What stands at profiles.json in the opened configuration folder. Only a look that answers
// ENOENT is a missing registry; a link is read through, as the user may keep the registry
// elsewhere.
RegistryFile read_registry_in(const Folder& config) {
  RegistryFile file;
  auto bytes = read_entry(config, kRegistryName);
  if (!bytes) {
    FileFailure failure = std::move(bytes).error();
    switch (failure.why) {
      case ReadFailure::Missing: file.state = RegistryState::Missing; break;
      // A folder, a FIFO or a device, or a link to one: no registry was ever written there.
      case ReadFailure::NotRegular: file.state = RegistryState::NoFile; break;
      case ReadFailure::TooLarge: file.state = RegistryState::Damaged; break;
      case ReadFailure::Unreadable: file.state = RegistryState::Unreadable; break;
    }
    file.error = std::move(failure.error);
    return file;
  }
  if (!text::is_valid_utf8(*bytes)) {
    file.state = RegistryState::Damaged;
    file.error = app_error_from_io_message("stream did not contain valid UTF-8");
    return file;
  }
  Result<ProfilesRegistry> registry = deserialize_profiles_registry(*bytes);
  if (!registry) {
    file.state = RegistryState::Damaged;
    file.error = std::move(registry).error();
    return file;
  }
  file.state = RegistryState::Read;
  file.registry = std::move(registry).value();
  keep_first_of_each_id(file.registry.profiles);
  return file;
}

void append_digits(std::string& out, std::int64_t value, int width) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
  (void)ec;
  for (auto n = end - buffer; n < width; ++n) out += '0';
  out.append(buffer, end);
}

// "YYYYMMDDhhmmss" in UTC.
std::string utc_digits(text::Instant now) {
  text::CivilTime t = text::to_civil_utc(now);
  std::string out;
  append_digits(out, t.year, 4);
  append_digits(out, t.month, 2);
  append_digits(out, t.day, 2);
  append_digits(out, t.hour, 2);
  append_digits(out, t.minute, 2);
  append_digits(out, t.second, 2);
  return out;
}

// Whether `next` lists every profile that `current` lists, but `dropping`.
bool keeps_every_profile(const ProfilesRegistry& current, const ProfilesRegistry& next, std::string_view dropping) {
  std::unordered_set<std::string_view> listed;
  listed.reserve(next.profiles.size());
  for (const ProfileMeta& meta : next.profiles) listed.insert(meta.id);
  return std::all_of(current.profiles.begin(), current.profiles.end(),
                     [&](const ProfileMeta& meta) { return meta.id == dropping || listed.count(meta.id) != 0; });
}

// What stands at profiles.json before it is replaced: a registry that cannot be read is not
// replaced at all, nor one that reads by a write that would lose a profile it lists; one that
// does not read as a registry is kept beside it under a dated name, so its entries can still be
// recovered by hand.
Status keep_what_is_replaced(const Folder& config, const ProfilesRegistry& next, const RegistryWrite& write,
                             platform::Clock& clock) {
  const RegistryFile current = read_registry_in(config);
  switch (current.state) {
    case RegistryState::Missing: return {};
    case RegistryState::Unreadable: return registry_unreadable(current.error);
    case RegistryState::Read:
      if (write.rebuilt || !keeps_every_profile(current.registry, next, write.dropping)) return registry_changed();
      return {};
    case RegistryState::Damaged:
    case RegistryState::NoFile: break;
  }
  const std::string name(kRegistryName);
  struct stat st {};
  if (::fstatat(config.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status() : Status(app_error_from_io(errno));
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) return {};
  const std::string kept = kept_registry_path(clock).filename().string();
  if (!S_ISREG(st.st_mode)) {
    // A folder, a FIFO or a link is moved aside as it is (never followed), without taking the
    // place of an earlier kept copy.
    if (::renameat2(config.fd(), name.c_str(), config.fd(), kept.c_str(), RENAME_NOREPLACE) != 0) {
      return app_error_from_io(errno);
    }
    file_step_done(config, kept);
    return fsync_folder(config);
  }
  // A hard link keeps the very bytes without a moment in which profiles.json is missing.
  if (::linkat(config.fd(), name.c_str(), config.fd(), kept.c_str(), 0) != 0) {
    const int link_error = errno;
    Outcome<std::string, FileFailure> old_bytes = read_entry(config, name);
    if (!old_bytes) return std::move(old_bytes).error().error;
    if (link_error == EEXIST) {
      Outcome<std::string, FileFailure> existing = read_entry(config, kept);
      if (existing && *existing == *old_bytes) return {};
      return app_error_from_io(EEXIST);
    }
    if (Status copied = write_replacing(config, kept, *old_bytes); !copied) return copied;
  }
  return fsync_folder(config);
}

}  // namespace

RegistryFile read_registry_file() {
  Result<Subfolder> config = open_config_folder();
  if (config && config->kind == Subfolder::Kind::Opened) return read_registry_in(config->folder);
  RegistryFile file;
  if (!config) {
    file.state = RegistryState::Unreadable;
    file.error = std::move(config).error();
  } else {
    file.error = app_error_from_io(ENOENT);
  }
  return file;
}

RegistryFile read_registry_at(const Folder& config) { return read_registry_in(config); }

AppError registry_busy() {
  return AppError::message("The profiles registry is being changed by another Morvathdeck; nothing was changed");
}

namespace {

constexpr std::string_view kUnusableLockStem = ".unusable-";

// The lock file at its name in the configuration folder, opened: a regular file of this user, or
// one made anew where nothing stands; whatever else stands there is removed first (a folder moved
// aside as it is). Answers -1 with `again` set when what stood there changed meanwhile.
Result<int> open_lock_file(const Folder& config, bool& again) {
  again = false;
  const std::string name(kRegistryLockName);
  struct stat seen {};
  if (::fstatat(config.fd(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return app_error_from_io(errno);
    const int fd = ::openat(config.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            kPrivateFileMode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return app_error_from_io(errno);
    again = true;  // made meanwhile by another taker
    return -1;
  }
  if (S_ISREG(seen.st_mode) && seen.st_uid == ::geteuid()) {
    Fd fd(::openat(config.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      // Removed or exchanged since the look.
      if (errno != ENOENT && errno != ELOOP && errno != ENXIO) return app_error_from_io(errno);
      again = true;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return app_error_from_io(errno);
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
      again = true;
      return -1;
    }
    return fd.release();
  }
  // Not the program's: a lock file holds no data, so what stands there goes, only if it is still
  // what was looked at. A folder is moved aside as it is, never entered.
  struct stat now {};
  if (::fstatat(config.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == seen.st_dev &&
      now.st_ino == seen.st_ino) {
    if (S_ISDIR(seen.st_mode)) {
      const std::string aside = name + std::string(kUnusableLockStem) + utc_digits(platform::system_clock().now_utc());
      if (::renameat2(config.fd(), name.c_str(), config.fd(), aside.c_str(), RENAME_NOREPLACE) != 0 &&
          errno != ENOENT) {
        return app_error_from_io(errno);
      }
    } else if (::unlinkat(config.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return app_error_from_io(errno);
    }
  }
  again = true;
  return -1;
}

// Whether the file open at `fd` is the one at the lock's name now (none there: it is not).
Result<bool> is_the_named_lock_file(int fd, const Folder& config) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return app_error_from_io(errno);
  if (::fstatat(config.fd(), std::string(kRegistryLockName).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return app_error_from_io(errno);
  }
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace

Result<RegistryLock> RegistryLock::take(const Folder& config) {
  Result<Folder> own = config.duplicate();
  if (!own) return std::move(own).error();
  const auto deadline = std::chrono::steady_clock::now() + kRegistryLockWait;
  std::chrono::milliseconds pause{1};
  const auto wait = [&]() -> bool {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
    return true;
  };
  for (;;) {
    bool again = false;
    Result<int> opened = open_lock_file(*own, again);
    if (!opened) return std::move(opened).error();
    if (again) {
      if (!wait()) return registry_busy();
      continue;
    }
    Fd fd(*opened);
    bool locked = false;
    while (!locked) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        locked = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EWOULDBLOCK) {
        return app_error_from_io(errno);
      } else if (!wait()) {
        return registry_busy();
      }
    }
    // The lock holds only while the file locked is the one at the name: one removed or exchanged
    // meanwhile locks nobody out, and is taken again.
    Result<bool> named = is_the_named_lock_file(fd.get(), *own);
    if (!named) return std::move(named).error();
    if (*named) return RegistryLock(fd.release(), std::move(own).value());
    if (!wait()) return registry_busy();
  }
}

Status RegistryLock::still_held() const {
  Result<bool> named = is_the_named_lock_file(fd_, config_);
  if (!named) return std::move(named).error();
  if (!*named) return registry_busy();
  return {};
}

RegistryLock::RegistryLock(RegistryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), config_(std::move(other.config_)) {}

RegistryLock::~RegistryLock() {
  if (fd_ >= 0) ::close(fd_);
}

AppError registry_unreadable(const AppError& io) {
  return AppError::message("Failed to read the profiles registry: " + io.text);
}

namespace {

Result<ProfilesRegistry> as_loaded(RegistryFile file) {
  if (file.state == RegistryState::Unreadable) return registry_unreadable(file.error);
  return std::move(file.registry);
}

}  // namespace

Result<ProfilesRegistry> load_registry() { return as_loaded(read_registry_file()); }

Result<ProfilesRegistry> load_registry(const Folder& config) { return as_loaded(read_registry_in(config)); }

ProfilesRegistry load_profiles_registry() { return std::move(read_registry_file().registry); }

Result<ProfilesRegistry> read_profiles_registry() {
  RegistryFile file = read_registry_file();
  if (file.state != RegistryState::Read) return std::move(file.error);
  return std::move(file.registry);
}

std::filesystem::path kept_registry_path(platform::Clock& clock) {
  std::filesystem::path kept = registry_path();
  kept += ".unreadable-" + utc_digits(clock.now_utc());
  return kept;
}

AppError registry_changed() {
  return AppError::message("The profiles registry changed while it was being saved; nothing was written");
}

Status save_profiles_registry(const RegistryLock& lock, const ProfilesRegistry& registry, platform::Clock& clock,
                              bool* in_place, const RegistryWrite& write) {
  if (in_place != nullptr) *in_place = false;
  auto text = profiles_registry_to_json_pretty(registry);
  if (!text) return std::move(text).error();
  if (Status kept = keep_what_is_replaced(lock.config(), registry, write, clock); !kept) return kept;
  return write_replacing(lock.config(), kRegistryName, *text, in_place, [&] { return lock.still_held(); });
}

Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock, bool* in_place,
                              const RegistryWrite& write) {
  if (in_place != nullptr) *in_place = false;
  Result<Folder> config = make_config_folder();
  if (!config) return std::move(config).error();
  Result<RegistryLock> lock = RegistryLock::take(*config);
  if (!lock) return std::move(lock).error();
  return save_profiles_registry(*lock, registry, clock, in_place, write);
}

Status save_profiles_registry(const ProfilesRegistry& registry) {
  return save_profiles_registry(registry, platform::system_clock());
}

Status change_profiles_registry(const Folder& config, platform::Clock& clock,
                                const std::function<Result<bool>(ProfilesRegistry&)>& change, bool* in_place) {
  if (in_place != nullptr) *in_place = false;
  Result<RegistryLock> lock = RegistryLock::take(config);
  if (!lock) return std::move(lock).error();
  Result<ProfilesRegistry> registry = load_registry(lock->config());
  if (!registry) return std::move(registry).error();
  Result<bool> changed = change(*registry);
  if (!changed) return std::move(changed).error();
  if (!*changed) return {};
  return save_profiles_registry(*lock, *registry, clock, in_place);
}

}  // namespace mvd::storage
