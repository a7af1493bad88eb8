#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/services.hpp"
#include "records/registry.hpp"
#include "storage/folder.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// What <config>/profiles.json holds, decided once per reading from what the entry there is
// (looked at without following a link) and from the read itself.
enum class RegistryState {
  Read,        // a registry; an id listed twice counts once, as its first entry
  Missing,     // nothing stands there
  Damaged,     // its bytes were read and form no registry (not UTF-8, not JSON, not a registry, larger
               // than any registry)
  NoFile,      // what stands there is no regular file (a folder, a FIFO, a device, a socket, a link
               // to one of those): no registry was ever written there
  Unreadable,  // it cannot be read: any other failure, also an open that answers "not found" or "no
               // such device" for a file that is there (an I/O error, no permission)
};
struct RegistryFile {
  RegistryState state = RegistryState::Missing;
  ProfilesRegistry registry = default_profiles_registry();  // the default one unless Read
  AppError error{AppError::Kind::Io, ""};                   // why it is not Read
};
RegistryFile read_registry_file();
// The same in an opened configuration folder: one command reads, locks and writes in the one it
// opened, so that all its steps land in one tree.
RegistryFile read_registry_at(const Folder& config);

// The Message of a registry that cannot be read: "Failed to read the profiles registry: " and the
// system's text of the failure (`io`, an Io error).
AppError registry_unreadable(const AppError& io);

// The registry as the commands take it: the registry read; the default registry (schema_version 1,
// no profiles, last_active_id none) when profiles.json is missing or damaged; registry_unreadable
// when it cannot be read, since an empty list in its place would hide every profile and the next
// save would lose them.
Result<ProfilesRegistry> load_registry();
Result<ProfilesRegistry> load_registry(const Folder& config);

// The same, with the default registry whenever no registry can be had. Never fails.
ProfilesRegistry load_profiles_registry();

// The registry read, or why there is none (the reader's or the file's error).
Result<ProfilesRegistry> read_profiles_registry();

// The registry's lock: an exclusive flock on <config>/profiles.json.lock, held by every
// read-change-write of the registry (and of the profile folder it makes or removes) from its read
// to its rename, so that two processes on one configuration folder (a start without the
// single-instance guard, the call harness beside the window) take turns and neither loses what the
// other wrote.
inline constexpr std::string_view kRegistryLockName = "profiles.json.lock";
// How long a taker waits for another process's hold to end.
inline constexpr std::chrono::milliseconds kRegistryLockWait{5000};

class RegistryLock {
 public:
  // Takes the lock in the opened configuration folder. Waits up to kRegistryLockWait for another
  // holder; then fails with registry_busy(). The lock file holds nothing: what stands at its name
  // that is not a regular file of this user (a link, a FIFO, a device, another user's file) is
  // removed, and a folder there moved aside as it is (never entered) to
  // "profiles.json.lock.unusable-" + UTC time as 14 digits; the lock file is then made anew
  // (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600). Once locked, the file locked must still be the one
  // at that name (the same device and inode): one exchanged or removed meanwhile is let go and the
  // lock taken again. Fails with Io when the lock file cannot be looked at, made, opened or locked.
  static Result<RegistryLock> take(const Folder& config);

  RegistryLock(RegistryLock&& other) noexcept;
  RegistryLock& operator=(RegistryLock&&) = delete;
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  ~RegistryLock();  // releases it

  // The configuration folder the lock was taken in, where its holder reads and writes the registry.
  const Folder& config() const { return config_; }

  // Whether the file locked is still the one at the lock's name: one exchanged meanwhile by another
  // process locks nobody out any more, and a write made under it could meet another's. Fails with
  // registry_busy() then, or with Io when the look fails.
  Status still_held() const;

 private:
  RegistryLock(int fd, Folder config) : fd_(fd), config_(std::move(config)) {}
  int fd_ = -1;
  Folder config_;
};

// The Message of a lock that another process holds for longer than kRegistryLockWait.
AppError registry_busy();

// What a registry write takes the place of. By default it is made from a registry that read, and
// keeps every profile that registry lists.
struct RegistryWrite {
  // Made without a registry that read (from the profile folders, or new): it never takes the place
  // of one that reads.
  bool rebuilt = false;
  // The one profile that the write leaves out on purpose (a deletion).
  std::string_view dropping;
};

// The answer of a write that would take the place of a registry that came to read meanwhile, or
// leave out a profile that the registry there lists: nothing is written.
AppError registry_changed();

// Writes the registry (file form) to profiles.json through write_replacing, in the configuration
// folder the lock was taken in. Right before, profiles.json is read again: one that
// cannot be read is never replaced (registry_unreadable); one that reads is never replaced by a
// rebuilt registry, nor by one that lacks a profile it lists other than `write.dropping`
// (registry_changed), so that no write ever holds fewer profiles than the registry it replaces;
// one that is damaged is first kept beside it as "profiles.json.unreadable-" + UTC time as 14
// digits (YYYYMMDDhhmmss, from the clock): a regular file by a hard link, anything else (a folder,
// a FIFO, a link) moved there as it is, never followed. Fails with Io or Serialization, or with
// those two messages; on failure the previous file is unchanged, unless `in_place` is set: the new
// registry was renamed into place and only the flush of the folder after it failed. The caller
// holds the registry's lock from the reading it changed on; right before the rename the lock must
// still hold (RegistryLock::still_held), else nothing is written.
Status save_profiles_registry(const RegistryLock& lock, const ProfilesRegistry& registry, platform::Clock& clock,
                              bool* in_place = nullptr, const RegistryWrite& write = {});
// The same under a lock of its own, in the configuration folder made first (0700) where it is not
// there, for a write that changes no reading (it must never be called while this process holds the
// lock: it would wait for itself).
Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock, bool* in_place = nullptr,
                              const RegistryWrite& write = {});
// The same with the system clock.
Status save_profiles_registry(const ProfilesRegistry& registry);

// One read-change-write of the registry under its lock in the opened configuration folder, from its
// reading (load_registry) to its write: `change` changes the registry read and answers whether
// there is anything to write, or fails with its answer, and nothing is written. Fails as those two
// do; `in_place` as the save's.
Status change_profiles_registry(const Folder& config, platform::Clock& clock,
                                const std::function<Result<bool>(ProfilesRegistry&)>& change, bool* in_place = nullptr);

// The name under which a damaged registry is kept beside profiles.json: profiles.json.unreadable-
// followed by the clock's UTC time as 14 digits.
std::filesystem::path kept_registry_path(platform::Clock& clock);

}  // namespace mvd::storage
