#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "platform/services.hpp"
#include "records/form.hpp"
#include "records/project.hpp"
#include "storage/crypto.hpp"
#include "storage/folder.hpp"
#include "storage/state.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The envelope of a protected profile's data.json: the plain document text encrypted with
// AES-256-GCM under a key derived from the PIN with Argon2id, with what is needed to derive the
// key again and to check a PIN without decrypting. Keys are written in field order.
struct EncryptedFile {
  bool encrypted = true;
  std::string argon2_salt;  // hex of the Argon2 salt bytes
  std::string nonce;        // hex of the 12 nonce bytes of this save
  std::string pin_hash;     // hash_pin(PIN, pin_salt)
  std::string pin_salt;
  std::uint32_t pin_length = 0;
  std::uint32_t lock_timeout_minutes = 0;  // copy of the document's setting at save time; never read back
  std::string ciphertext;                  // Base64 (with padding) of ciphertext followed by the 16-byte tag

  bool operator==(const EncryptedFile&) const = default;
};

// The envelope in the given form (file form: indented, as stored; command form: compact).
std::string serialize_encrypted_file(const EncryptedFile& file, JsonForm form);

// Reads an envelope: all eight keys required, a duplicate key fails, other keys are ignored, the
// record is named "struct EncryptedFile" in messages. Fails with Serialization.
Result<EncryptedFile> deserialize_encrypted_file(std::string_view text);

// The encrypted save: a fresh 12-byte nonce from `random`, AES-256-GCM with the key as held,
// the envelope's JSON file-form text. Fails with Message ("Cipher error: ...", "Encryption
// error: ...") or Serialization.
Result<std::string> seal_envelope(std::string_view plain_document, const ProfileKey& key,
                                  std::uint32_t lock_timeout_minutes, platform::Random& random);

// The encrypted save without whole copies: the plain document is encrypted piece by piece where
// the writer that makes it holds it, and the ciphertext goes into the envelope's text as Base64 in
// blocks, without an escape scan. seal_envelope and the encrypted save_app_data both use it.
class EnvelopeSealer {
 public:
  EnvelopeSealer(const ProfileKey& key, std::uint32_t lock_timeout_minutes)
      : key_(key), lock_timeout_minutes_(lock_timeout_minutes) {}

  // Draws this save's nonce from `random` and sets up the cipher with the key as held: "Cipher
  // error: ..." for a key that is not 32 bytes. Nothing is written yet.
  Status start(platform::Random& random);
  // Writes the whole envelope into `envelope` (a writer of the file form); its plain document is
  // what `write_plain` writes into the writer it is given (the file form, in pieces). Fails with
  // the Message "Encryption error: ..."; when `envelope`'s sink stops, the writing stops as well
  // and that sink reports why.
  Status write(json::Writer& envelope, const std::function<void(json::Writer&)>& write_plain);

 private:
  const ProfileKey& key_;
  std::uint32_t lock_timeout_minutes_;
  std::array<std::uint8_t, crypto::kNonceSize> nonce_{};
  crypto::GcmSealer cipher_;
};

// The first bytes of every envelope that the program writes: its file form opens with the
// `encrypted` and `argon2_salt` keys, and no plain document that it writes begins that way.
inline constexpr std::string_view kEnvelopeOpening = "{\n  \"encrypted\": true,\n  \"argon2_salt\": \"";

// The envelope in the profile's data.json, or none: a missing, unreadable, damaged or plain file,
// an id without a folder, and an envelope whose `encrypted` is false all give none.
std::optional<EncryptedFile> read_encrypted_file(std::string_view id);
// The same in a profile's place already opened.
std::optional<EncryptedFile> read_encrypted_file(const Subfolder& place);

// A decrypted document together with the key material that reopens and resaves it.
struct DecryptedProfile {
  AppData data;
  ProfileKey key;
};

// Opens an envelope with a PIN. Checks, in this order, stopping at the first failure:
//   argon2_salt not hex -> "Invalid argon2 salt"; nonce not hex -> "Invalid nonce";
//   ciphertext not strict Base64 -> "Invalid ciphertext"; salt rejected by the key derivation
//   -> "Invalid argon2 salt"; cipher set-up -> "Cipher init failed: ..."; nonce not 12 bytes
//   -> "Invalid nonce"; under 16 bytes, too long or tag mismatch -> "Decryption failed";
//   plain text not an AppData -> Serialization.
// All but the last are Message errors. Does not compare the PIN with pin_hash (callers do that
// first) and does not look at `encrypted` or `lock_timeout_minutes`. Changes nothing on disk.
Result<DecryptedProfile> decrypt_app_data(const EncryptedFile& file, std::string_view pin);

// Argon2id (19456 KiB, 2 passes, 1 lane, version 0x13) of the PIN's UTF-8 bytes (neither trimmed
// nor normalised) with the salt: the 32-byte key. A salt under 8 bytes: Message "Invalid argon2 salt";
// another failure: "Key derivation failed: " + libargon2's text (std::bad_alloc for its memory).
Result<crypto::Key> derive_key(std::string_view pin, std::span<const std::uint8_t> salt);

// The PIN check text: lower-case hex of SHA-256 of the salt text followed by the PIN text
// (64 characters). Kept in this form so that stored files still open. A digest that fails is
// never a check text: "Digest error: ..." (std::bad_alloc for memory running out).
Result<std::string> hash_pin(std::string_view pin, std::string_view salt);
// Whether the PIN matches a stored check: hash_pin of the PIN and pin_salt equals pin_hash,
// character for character. The failure of hash_pin tells nothing of the PIN: it is the answer.
Result<bool> match_pin(std::string_view pin, std::string_view pin_salt, std::string_view pin_hash);

// Fresh key material for a new PIN: pin_salt = hex of 16 random bytes, pin_hash = hash_pin(pin,
// pin_salt), argon2_salt = 16 more random bytes, key = derive_key(pin, argon2_salt), pin_length =
// the PIN's length in UTF-8 bytes. Fails when the digest or the key derivation does (Message).
Result<ProfileKey> new_profile_key(std::string_view pin, platform::Random& random);
// The same with the system random generator.
Result<ProfileKey> new_profile_key(std::string_view pin);

// The PIN check values of a document's settings (pin_hash, pin_salt, pin_length): set from the
// key's, or cleared.
void set_pin_check(Settings& settings, const ProfileKey& key);
void clear_pin_check(Settings& settings);

}  // namespace mvd::storage
