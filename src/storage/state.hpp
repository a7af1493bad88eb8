#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "storage/folder.hpp"

namespace mvd {

// The key material held while a protected profile is unlocked. Every save of that profile uses it,
// so a save never derives the key again. The derived key is wiped from memory whenever this value
// is destroyed, overwritten or moved from.
struct ProfileKey {
  std::array<std::uint8_t, 32> key{};     // AES-256-GCM key; never written anywhere
  std::vector<std::uint8_t> argon2_salt;  // the key-derivation salt it was derived with
  std::string pin_hash;                   // hash_pin of the PIN with pin_salt
  std::string pin_salt;
  std::uint32_t pin_length = 0;  // bytes of the PIN's UTF-8 text

  ProfileKey() = default;
  ProfileKey(const ProfileKey& other);
  ProfileKey(ProfileKey&& other) noexcept;
  ProfileKey& operator=(const ProfileKey& other);
  ProfileKey& operator=(ProfileKey&& other) noexcept;
  ~ProfileKey();

  // Compares the key bytes in constant time.
  bool operator==(const ProfileKey& other) const;

  // Overwrites the key bytes with zeros (also clears the salt).
  void wipe() noexcept;
};

// The fields guarded together by the state's lock.
struct AppStateFields {
  AppData data = default_app_data();          // the unlocked profile's document; default while locked
  std::optional<std::string> active_profile_id;  // none while locked
  // The folder the unlocked profile was opened from, where its saves and backups go and nowhere
  // else; none while locked, and while the profile has no folder yet (never saved).
  std::optional<storage::FolderIdentity> profile_folder;
  std::optional<ProfileKey> profile_key;      // present exactly when the unlocked profile has a PIN
  std::optional<std::chrono::steady_clock::time_point> lockout_until;  // end of a PIN lockout
  std::uint32_t failed_pin_attempts = 0;      // wrong PINs since the last success, lock or reset

  bool operator==(const AppStateFields&) const = default;
};

// The one shared state of the running application, behind one mutual-exclusion lock. Fields are
// reached only through a Guard:
//
//   auto guard = state.lock();
//   if (!guard->active_profile_id) return AppError::message("No profile is unlocked");
//   guard->data.projects.push_back(...);
//
// When a holder ends abnormally (an exception unwinds through its Guard), the lock is marked as
// broken; the exit backup checks lock_broken() and skips. Commands still get the lock.
class AppState {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Releases the lock; marks it broken when an exception that began after the guard was taken
    // is unwinding through it.
    ~Guard();

    AppStateFields& fields() { return *fields_; }
    AppStateFields* operator->() { return fields_; }
    AppStateFields& operator*() { return *fields_; }

    // Whether an earlier holder ended abnormally.
    bool lock_broken() const;

   private:
    friend class AppState;
    explicit Guard(AppState& state);

    AppState* state_;
    AppStateFields* fields_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
  };

  // Holds the initial values: exactly what reset_to_locked sets.
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Takes the lock, waiting while another holder has it. Not reentrant: never call it while this
  // thread already holds a guard.
  Guard lock();

  // Whether a holder of the lock ended abnormally. Readable without the lock.
  bool lock_broken() const;

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  AppStateFields fields_;
};

// Returns the state to locked: no active profile, the default document, no key, no lockout, no
// failed attempts. The caller holds the lock (hence the guard). Unsaved changes are dropped; no
// file is touched.
void reset_to_locked(AppState::Guard& guard);
void reset_to_locked(AppStateFields& fields);

}  // namespace mvd
