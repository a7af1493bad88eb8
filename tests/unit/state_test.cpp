/*
 * Checks AppState, whose fields are reached through the guard that lock() returns, and ProfileKey,
 * whose key bytes are zeroed when it is moved from or wiped. A guard keeps other threads out until
 * it is destroyed, and marks the lock broken if an exception ends its scope. reset_to_locked works
 * on a guard the caller already holds.
 */
#include "storage/state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace mvd {
namespace {

// Only the key bytes depend on `fill`, so two sample keys with different fills differ there and
// nowhere else.
ProfileKey sample_key(std::uint8_t fill) {
  ProfileKey key;
  key.key.fill(fill);
  key.argon2_salt = std::vector<std::uint8_t>(16, 0x11);
  key.pin_hash = std::string(64, 'a');
  key.pin_salt = std::string(32, 'b');
  key.pin_length = 4;
  return key;
}

TEST(AppStateTest, FreshStateHoldsTheLockedValues) {
  AppState state;
  auto guard = state.lock();
  EXPECT_EQ(guard->data, default_app_data());
  EXPECT_EQ(guard->data.schema_version, 1u);
  EXPECT_TRUE(guard->data.projects.empty());
  EXPECT_EQ(guard->data.settings, Settings{});
  EXPECT_FALSE(guard->active_profile_id.has_value());
  EXPECT_FALSE(guard->profile_key.has_value());
  EXPECT_FALSE(guard->lockout_until.has_value());
  EXPECT_EQ(guard->failed_pin_attempts, 0u);
  EXPECT_FALSE(guard.lock_broken());
}

TEST(AppStateTest, ResetToLockedGivesTheSameStateAsAFreshOne) {
  AppState fresh;
  AppState used;
  {
    // The block ends this guard before the same thread locks `used` again below.
    auto guard = used.lock();
    guard->active_profile_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The values set here differ from a fresh state, such as 7 against 1, so a field the reset
    // forgot would show in the comparison.
    guard->data.schema_version = 7;
    guard->data.projects.push_back(Project{});
    guard->data.settings.lock_timeout_minutes = 0;
    guard->data.settings.pin_length = 4;
    guard->profile_key = sample_key(0x42);
    guard->lockout_until = std::chrono::steady_clock::now();
    guard->failed_pin_attempts = 5;
    reset_to_locked(guard);
  }
  auto a = fresh.lock();
  auto b = used.lock();
  EXPECT_EQ(a.fields(), b.fields());
}

TEST(AppStateTest, ResetOnALockedStateClearsFailuresAndLockout) {
  AppState state;
  auto guard = state.lock();
  guard->failed_pin_attempts = 3;
  // Lies 30 seconds ahead, so an empty value afterwards comes from the reset and not from time
  // running out.
  guard->lockout_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  reset_to_locked(guard);
  EXPECT_FALSE(guard->active_profile_id.has_value());
  EXPECT_EQ(guard->failed_pin_attempts, 0u);
  EXPECT_FALSE(guard->lockout_until.has_value());
}

TEST(AppStateTest, ExceptionUnwindingThroughTheGuardMarksTheLockBroken) {
  AppState state;
  // The inner braces make the guard's destructor run during unwinding, before the exception is
  // caught.
  EXPECT_THROW(
      {
        auto guard = state.lock();
        guard->failed_pin_attempts = 1;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(state.lock_broken());
  // The lock is released and can still be taken; the change made before the failure stays.
  auto guard = state.lock();
  EXPECT_TRUE(guard.lock_broken());
  EXPECT_EQ(guard->failed_pin_attempts, 1u);
}

TEST(AppStateTest, NormalReleaseAndGuardsTakenDuringUnwindingLeaveTheLockSound) {
  AppState state;
  { auto guard = state.lock(); }
  EXPECT_FALSE(state.lock_broken());

  // A guard taken and released inside a destructor that runs during unwinding did not itself
  // end abnormally.
  struct LocksOnDestruction {
    AppState& state;
    ~LocksOnDestruction() { auto guard = state.lock(); }
  };
  try {
    // Its destructor takes and releases a guard while the exception is already in flight. Asking
    // merely whether some exception is active would mark the lock broken here; what counts is one
    // that began during the guard's life.
    LocksOnDestruction cleanup{state};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.lock_broken());

  // A moved guard releases once.
  auto first = state.lock();
  auto second = std::move(first);
  second->failed_pin_attempts = 2;
}

TEST(AppStateTest, LockExcludesOtherThreads) {
  AppState state;
  // Two threads add 2000 each, so the count must reach 4000. The increment reads and then writes,
  // and without exclusion some would be lost.
  constexpr int kPerThread = 2000;
  auto work = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      auto guard = state.lock();
      guard->failed_pin_attempts += 1;
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  // The temporary guard lives until the end of this statement, so the read happens under the lock.
  EXPECT_EQ(state.lock()->failed_pin_attempts, 2u * kPerThread);
}

TEST(ProfileKeyTest, KeyBytesAreWipedWhenMovedFromOrWiped) {
  ProfileKey source = sample_key(0x5a);
  ProfileKey target = std::move(source);
  EXPECT_EQ(target.key[0], 0x5a);
  for (auto b : source.key) EXPECT_EQ(b, 0);  // NOLINT: inspecting the moved-from value on purpose
  EXPECT_TRUE(source.argon2_salt.empty());

  ProfileKey assigned = sample_key(0x01);
  // Assigns over a key that already holds bytes; none of the old 0x01 may remain.
  assigned = sample_key(0x02);
  for (auto b : assigned.key) EXPECT_EQ(b, 0x02);

  target.wipe();
  for (auto b : target.key) EXPECT_EQ(b, 0);
}

TEST(ProfileKeyTest, ReplacingTheHeldKeyInstallsTheNewOne) {
  AppState state;
  auto guard = state.lock();
  guard->profile_key = sample_key(0x01);
  guard->profile_key = sample_key(0x02);
  // Looks at a byte far from the start, so a replacement of only the first bytes would be noticed.
  EXPECT_EQ(guard->profile_key->key[31], 0x02);
  EXPECT_EQ(*guard->profile_key, sample_key(0x02));
  // These two differ in the key bytes alone, so equality has to compare them.
  EXPECT_FALSE(*guard->profile_key == sample_key(0x01));
  guard->profile_key.reset();
  EXPECT_FALSE(guard->profile_key.has_value());
}

}  // namespace
}  // namespace mvd
