// Known answers of the primitives. The expected values come from tools independent of this code:
// tests/fixtures/storage/make_fixtures.py (Python `cryptography`, hashlib and the `argon2` tool).
#include "storage/crypto.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "failing_allocation.hpp"
#include "storage/child_process.hpp"
#include "support/sanitized.hpp"

namespace mvd::storage::crypto {
namespace {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST(CryptoSha256, KnownAnswers) {
  EXPECT_EQ(to_hex(sha256("abc").value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha256("").value()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoArgon2id, KnownAnswersFromIndependentTools) {
  struct Case { std::string pin; std::vector<std::uint8_t> salt; const char* key; };
  const Case cases[] = {
      {"2468", counting(0, 16), "bd2747410405fa3bff72be079897490e2bf305847521e1444270f2eff4a2c5bf"},
      // These two also agree with the argon2 command-line tool.
      {"1234", bytes_of("morvathdeck-salt"), "657985ac28b925a50cbc4ab648d1177548e595d8a3797b5e7535ab832c179a86"},
      {"p\xc3\xafn 42", bytes_of("eightbyt"), "5fe82441762d3e19afbf04bbd353af48ba91f789de40087937f6f4e6692c849b"},
  };
  for (const Case& c : cases) {
    Key key{};
    ASSERT_EQ(argon2id(c.pin, c.salt, key), ARGON2_OK) << c.pin;
    EXPECT_EQ(to_hex(key), c.key) << c.pin;
  }
}

TEST(CryptoArgon2id, SaltUnderEightBytesIsRejected) {
  Key key{};
  EXPECT_EQ(argon2id("1234", counting(0, 7), key), ARGON2_SALT_TOO_SHORT);
  EXPECT_EQ(argon2id("1234", {}, key), ARGON2_SALT_TOO_SHORT);
}

TEST(CryptoAesGcm, SealMatchesIndependentImplementation) {
  const auto key = counting(0, 32);
  const auto nonce = counting(0, 12);
  auto sealed = aes256gcm_seal(key, nonce, "Morvathdeck");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(to_hex(bytes_of(*sealed)), "0a6da46da491aa7fe822fca25beb663909136bb915952c78a59ce9");
  auto empty = aes256gcm_seal(key, nonce, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(to_hex(bytes_of(*empty)), "f4c2db1dc38805a37b92171c5d0a81cc");
}

TEST(CryptoAesGcm, OpenChecksNonceLengthAndTag) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const auto nonce = counting(0, 12);
  const auto good = from_hex("0a6da46da491aa7fe822fca25beb663909136bb915952c78a59ce9");
  auto opened = aes256gcm_open(key, nonce, good);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "Morvathdeck");

  auto flipped = good;
  flipped.back() ^= 1;
  auto short_text = std::vector<std::uint8_t>(good.begin(), good.begin() + 15);
  struct Case { std::vector<std::uint8_t> nonce; std::vector<std::uint8_t> sealed; const char* message; };
  const Case cases[] = {
      {counting(0, 10), good, "Invalid nonce"},
      {counting(0, 16), good, "Invalid nonce"},
      {nonce, flipped, "Decryption failed"},
      {nonce, short_text, "Decryption failed"},
      {nonce, {}, "Decryption failed"},
      {counting(1, 12), good, "Decryption failed"},
  };
  for (const Case& c : cases) {
    auto result = aes256gcm_open(key, c.nonce, c.sealed);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), AppError::message(c.message));
  }
}

TEST(CryptoAesGcm, KeyOfWrongLengthIsACipherError) {
  auto result = aes256gcm_seal(counting(0, 16), counting(0, 12), "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AppError::Kind::Message);
  EXPECT_EQ(result.error().text.rfind("Cipher error: ", 0), 0u) << result.error().text;
}

// Each allocation of the library failing in turn (the test binary counts the library's own): a
// call answers what it answers with memory enough, or fails, with memory running out
// (std::bad_alloc) or its own error, never with another value. Unchecked, a digest that failed gave
// 32 zero bytes.
TEST(CryptoFailures, EachAllocationOfTheLibraryFailingGivesTheAnswerOrAFailure) {
  ASSERT_TRUE(mvd::testing::library_allocations_counted());
  // As every program that uses the library does first: its lazy set-up is not what is tried here.
  ASSERT_TRUE(set_up_library().ok());
  const auto key = counting(0, 32);
  const auto nonce = counting(0, 12);
  Key opening_key{};
  std::copy(key.begin(), key.end(), opening_key.begin());
  const std::string sealed_hex = "0a6da46da491aa7fe822fca25beb663909136bb915952c78a59ce9";
  struct Case {
    const char* name;
    std::function<Result<std::string>()> call;
    std::string answer;
    std::vector<std::string> errors;  // how its own errors begin
  };
  const Case cases[] = {
      {"sha256",
       [] {
         Result<Sha256Digest> digest = sha256("abc");
         return digest ? Result<std::string>(to_hex(*digest)) : Result<std::string>(digest.error());
       },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       {"Digest error: "}},
      {"aes256gcm_seal",
       [&] {
         Result<std::string> sealed = aes256gcm_seal(key, nonce, "Morvathdeck");
         return sealed ? Result<std::string>(to_hex(bytes_of(*sealed))) : sealed;
       },
       sealed_hex,
       {"Cipher error: ", "Encryption error: "}},
      {"aes256gcm_open",
       [&] { return aes256gcm_open(opening_key, nonce, from_hex(sealed_hex)); },
       "Morvathdeck",
       {"Cipher init failed: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ran_out_of_memory = 0;
    std::uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      std::optional<Result<std::string>> answered;
      bool ran_out = false;
      bool reached = false;
      {
        mvd::testing::FailingAllocation failing(n);
        try {
          answered.emplace(c.call());
        } catch (const std::bad_alloc&) {
          ran_out = true;
        }
        reached = failing.stop();
      }
      EXPECT_TRUE(reached || !ran_out);
      ran_out_of_memory += ran_out ? 1 : 0;
      if (answered && answered->ok()) {
        EXPECT_EQ(answered->value(), c.answer);
      } else if (answered) {
        const std::string& text = answered->error().text;
        EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(), [&](const std::string& e) {
          return text.starts_with(e);
        })) << text;
      }
      if (!reached) {
        EXPECT_TRUE(answered && answered->ok());
        break;
      }
    }
    // The call allocates in the library: its failures were tried, and memory running out there is
    // memory running out.
    EXPECT_GT(n, 1u);
    EXPECT_GT(ran_out_of_memory, 0);
  }
}

// Memory that the key derivation cannot have is memory running out, as anywhere in the program.
TEST(CryptoArgon2id, MemoryItCannotHaveRunsOut) {
  if (mvd::testing::kSanitized) GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
  const int status = testing::run_in_child([] {
    // What earlier derivations of this process left free is taken first, then the limit is the
    // memory this process has and 4 MiB more: far less than the derivation needs.
    std::vector<std::unique_ptr<char[]>> held;
    for (int i = 0; i < 2; ++i) held.emplace_back(new char[std::size_t{kArgon2MemoryKib} * 1024]);
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (4ul << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    Key key{};
    try {
      (void)argon2id("2468", counting(0, 16), key);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace mvd::storage::crypto
