#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/result.hpp"

namespace mvd::storage::crypto {

// The primitives under the PIN envelope: Argon2id (libargon2), AES-256-GCM and SHA-256 (OpenSSL EVP).

// The key-derivation parameters of every stored envelope; changing them makes old files unreadable.
inline constexpr std::uint32_t kArgon2MemoryKib = 19456;
inline constexpr std::uint32_t kArgon2Passes = 2;
inline constexpr std::uint32_t kArgon2Lanes = 1;
inline constexpr std::size_t kArgon2MinSalt = 8;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::array<std::uint8_t, kKeySize>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Every call below checks what the library answers. Where the library fails for want of memory
// (a context it could not allocate, or an allocation failure in its error queue), the call throws
// std::bad_alloc, as memory running out does anywhere in the program; the library's other
// failures are the Message errors each call names, with the library's own text.

// Sets the library up, once, at the start of every program that uses it (the application and the
// call harness), before its first other use: its initialisation (OPENSSL_init_crypto), its default
// context, and a first digest and cipher set-up. Left to a first use instead, a set-up that ran out
// of memory would leave the library half made, or failing, for every later call of the process.
// Fails with the Message "failed to set up the cryptography library: " + the library's text (or
// "Out of memory"); the start then ends.
Status set_up_library();

// A failure of the digest: Message "Digest error: " + text.
Result<Sha256Digest> sha256(std::string_view bytes);

// Argon2id version 0x13 with the parameters above, no secret and no associated data, output 32
// bytes. Answers the libargon2 result code (ARGON2_OK on success; ARGON2_SALT_TOO_SHORT for a salt
// under 8 bytes, checked here before libargon2 is called). Memory that libargon2 cannot allocate
// throws std::bad_alloc.
int argon2id(std::string_view password, std::span<const std::uint8_t> salt, Key& out);

// AES-256-GCM encryption without associated data: the ciphertext followed by the 16-byte tag.
// A key that is not 32 bytes: Message "Cipher error: " + text; a failure of the operation
// (a text over 2^36 bytes): Message "Encryption error: " + text. The nonce must be 12 bytes.
Result<std::string> aes256gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                   std::string_view plain);

// AES-256-GCM encryption of a text that comes in pieces, each encrypted where it lies, so that no
// second copy of the text is made. The errors are those of aes256gcm_seal.
class GcmSealer {
 public:
  GcmSealer();
  GcmSealer(const GcmSealer&) = delete;
  GcmSealer& operator=(const GcmSealer&) = delete;
  ~GcmSealer();

  // Sets up the cipher; "Cipher error: ..." for a key that is not 32 bytes.
  Status start(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce);
  // Encrypts the next piece in place ("Encryption error: ..." past 2^36 bytes in all).
  Status update(std::uint8_t* data, std::size_t size);
  // After the last piece: the 16-byte authentication tag.
  Status finish(std::array<std::uint8_t, kTagSize>& tag);

 private:
  struct Ctx;
  Ctx* ctx_;
  std::uint64_t total_ = 0;
};

// AES-256-GCM decryption of ciphertext followed by its tag, the tag compared in constant time.
// A cipher that cannot be set up: Message "Cipher init failed: " + text; a nonce that is not 12
// bytes: "Invalid nonce"; a sealed text under 16 bytes or over the mode's limit, or a tag that does
// not match: "Decryption failed".
Result<std::string> aes256gcm_open(const Key& key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> sealed);

// Overwrites memory that held secret bytes, in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace mvd::storage::crypto
