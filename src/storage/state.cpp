/*
 * Keeps the unlocked profile's key material wiped on every way out and serialises access to the
 * shared state. A caller gets a Guard from AppState::lock, works on the fields through it, and
 * releases the mutex by letting it go. An exception unwinding through a Guard sets broken_, which
 * nothing here clears again, not even reset_to_locked.
 */
#include "storage/state.hpp"

#include <exception>
#include <utility>

#include <openssl/crypto.h>

namespace mvd {

ProfileKey::ProfileKey(const ProfileKey& other)
    : key(other.key),
      argon2_salt(other.argon2_salt),
      pin_hash(other.pin_hash),
      pin_salt(other.pin_salt),
      pin_length(other.pin_length) {}

ProfileKey::ProfileKey(ProfileKey&& other) noexcept
    : key(other.key),
      argon2_salt(std::move(other.argon2_salt)),
      pin_hash(std::move(other.pin_hash)),
      pin_salt(std::move(other.pin_salt)),
      pin_length(other.pin_length) {
  // Moving a std::array copies it, so the source still holds the key until this wipe.
  other.wipe();
}

ProfileKey& ProfileKey::operator=(const ProfileKey& other) {
  if (this != &other) {
    // Cleanses the old salt before the assignment below can free its buffer. Without the
    // self-check this would destroy the key about to be copied.
    wipe();
    key = other.key;
    argon2_salt = other.argon2_salt;
    pin_hash = other.pin_hash;
    pin_salt = other.pin_salt;
    pin_length = other.pin_length;
  }
  return *this;
}

ProfileKey& ProfileKey::operator=(ProfileKey&& other) noexcept {
  if (this != &other) {
    wipe();
    key = other.key;
    argon2_salt = std::move(other.argon2_salt);
    pin_hash = std::move(other.pin_hash);
    pin_salt = std::move(other.pin_salt);
    pin_length = other.pin_length;
    other.wipe();
  }
  return *this;
}

ProfileKey::~ProfileKey() { wipe(); }

bool ProfileKey::operator==(const ProfileKey& other) const {
  return CRYPTO_memcmp(key.data(), other.key.data(), key.size()) == 0 &&
         argon2_salt == other.argon2_salt && pin_hash == other.pin_hash &&
         pin_salt == other.pin_salt && pin_length == other.pin_length;
}

void ProfileKey::wipe() noexcept {
  OPENSSL_cleanse(key.data(), key.size());
  if (!argon2_salt.empty()) {
    // Must come before clear(), which sets the size to 0 but leaves the bytes in the buffer.
    OPENSSL_cleanse(argon2_salt.data(), argon2_salt.size());
    argon2_salt.clear();
  }
}

// The exception count is a baseline: a guard taken during unwinding starts at 1 and ends at 1, so
// it doesn't mark the lock broken.
AppState::Guard::Guard(AppState& state)
    : state_(&state),
      fields_(&state.fields_),
      lock_(state.mutex_),
      uncaught_at_start_(std::uncaught_exceptions()) {}

AppState::Guard::Guard(Guard&& other) noexcept
    : state_(other.state_),
      fields_(other.fields_),
      lock_(std::move(other.lock_)),
      uncaught_at_start_(other.uncaught_at_start_) {}

AppState::Guard::~Guard() {
  if (!lock_.owns_lock()) return;  // moved from
  // More exceptions in flight than when the lock was taken: the holder is being unwound.
  if (std::uncaught_exceptions() > uncaught_at_start_) {
    // The members are destroyed after this body, so the flag is set while the mutex is still held.
    state_->broken_.store(true, std::memory_order_release);
  }
}

bool AppState::Guard::lock_broken() const { return state_->lock_broken(); }

AppState::Guard AppState::lock() { return Guard(*this); }

bool AppState::lock_broken() const { return broken_.load(std::memory_order_acquire); }

void reset_to_locked(AppStateFields& fields) {
  fields.active_profile_id.reset();
  fields.profile_folder.reset();
  fields.data = default_app_data();
  // Runs ~ProfileKey, which wipes the key bytes.
  fields.profile_key.reset();
  fields.lockout_until.reset();
  fields.failed_pin_attempts = 0;
}

void reset_to_locked(AppState::Guard& guard) { reset_to_locked(guard.fields()); }

}  // namespace mvd
