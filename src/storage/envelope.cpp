#include "storage/envelope.hpp"

#include <argon2.h>

#include "json/reader.hpp"
#include "storage/atomic_file.hpp"
#include "storage/paths.hpp"
#include "text/encoding.hpp"

namespace mvd::json {

template <>
struct Codec<storage::EncryptedFile> {
  using E = storage::EncryptedFile;
  static constexpr Field<E> fields[] = {
      required<&E::encrypted>("encrypted"),
      required<&E::argon2_salt>("argon2_salt"),
      required<&E::nonce>("nonce"),
      required<&E::pin_hash>("pin_hash"),
      required<&E::pin_salt>("pin_salt"),
      required<&E::pin_length>("pin_length"),
      required<&E::lock_timeout_minutes>("lock_timeout_minutes"),
      required<&E::ciphertext>("ciphertext"),
  };
  static bool read(Reader& r, E& out) { return read_record(r, out, "struct EncryptedFile", fields); }
  static void write(Writer& w, const E& v) { write_record(w, v, fields); }
};

}  // namespace mvd::json

namespace mvd::storage {

namespace {

// Random bytes that are wiped when they go out of scope.
template <std::size_t N>
struct SecretBytes {
  std::array<std::uint8_t, N> bytes{};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { crypto::wipe(bytes.data(), bytes.size()); }
};

const AppError& invalid_salt() {
  static const AppError error = AppError::message("Invalid argon2 salt");
  return error;
}

}  // namespace

std::string serialize_encrypted_file(const EncryptedFile& file, JsonForm form) {
  return json::write_document(file, form == JsonForm::File ? json::Form::File : json::Form::Command);
}

Result<EncryptedFile> deserialize_encrypted_file(std::string_view text) {
  auto file = json::read_document<EncryptedFile>(text, json::Input::Text);
  if (!file) return app_error_from_json(file.error());
  return std::move(*file);
}

std::string hash_pin(std::string_view pin, std::string_view salt) {
  std::string joined;
  joined.reserve(salt.size() + pin.size());
  joined.append(salt);
  joined.append(pin);
  crypto::Sha256Digest digest = crypto::sha256(joined);
  crypto::wipe(joined.data(), joined.size());
  return text::hex_encode(digest);
}

Result<crypto::Key> derive_key(std::string_view pin, std::span<const std::uint8_t> salt) {
  crypto::Key key{};
  int code = crypto::argon2id(pin, salt, key);
  if (code == ARGON2_OK) return key;
  crypto::wipe(key.data(), key.size());
  if (code == ARGON2_SALT_TOO_SHORT || code == ARGON2_SALT_TOO_LONG) return invalid_salt();
  return AppError::message(std::string("Key derivation failed: ") + argon2_error_message(code));
}

Result<ProfileKey> new_profile_key(std::string_view pin, platform::Random& random) {
  ProfileKey made;
  SecretBytes<16> pin_salt;
  random.fill(pin_salt.bytes.data(), pin_salt.bytes.size());
  made.pin_salt = text::hex_encode(pin_salt.bytes);
  made.pin_hash = hash_pin(pin, made.pin_salt);
  made.argon2_salt.resize(16);
  random.fill(made.argon2_salt.data(), made.argon2_salt.size());
  auto key = derive_key(pin, made.argon2_salt);
  if (!key) return std::move(key).error();
  made.key = *key;
  crypto::wipe(key->data(), key->size());
  made.pin_length = static_cast<std::uint32_t>(pin.size());
  return made;
}

Result<ProfileKey> new_profile_key(std::string_view pin) { return new_profile_key(pin, platform::system_random()); }

Result<std::string> seal_envelope(std::string_view plain_document, const ProfileKey& key,
                                  std::uint32_t lock_timeout_minutes, platform::Random& random) {
  std::array<std::uint8_t, crypto::kNonceSize> nonce{};
  random.fill(nonce.data(), nonce.size());
  auto sealed = crypto::aes256gcm_seal(key.key, nonce, plain_document);
  if (!sealed) return std::move(sealed).error();
  EncryptedFile file;
  file.encrypted = true;
  file.argon2_salt = text::hex_encode(key.argon2_salt);
  file.nonce = text::hex_encode(nonce);
  file.pin_hash = key.pin_hash;
  file.pin_salt = key.pin_salt;
  file.pin_length = key.pin_length;
  file.lock_timeout_minutes = lock_timeout_minutes;
  file.ciphertext = text::base64_encode(std::string_view(*sealed));
  return serialize_encrypted_file(file, JsonForm::File);
}

std::optional<EncryptedFile> read_encrypted_file(std::string_view id) {
  auto path = profile_data_path(id);
  if (!path) return std::nullopt;
  auto content = read_file(*path);
  if (!content) return std::nullopt;
  // Bytes: every string is checked to be UTF-8, as reading the file as text would.
  auto file = json::read_document<EncryptedFile>(*content, json::Input::Bytes);
  if (!file || !file->encrypted) return std::nullopt;
  return std::move(*file);
}

Result<DecryptedProfile> decrypt_app_data(const EncryptedFile& file, std::string_view pin) {
  auto salt = text::hex_decode(file.argon2_salt);
  if (!salt) return invalid_salt();
  auto nonce = text::hex_decode(file.nonce);
  if (!nonce) return AppError::message("Invalid nonce");
  auto sealed = text::base64_decode(file.ciphertext);
  if (!sealed) return AppError::message("Invalid ciphertext");

  auto key = derive_key(pin, *salt);
  if (!key) return std::move(key).error();
  // Cipher set-up, the nonce's length, the tag: in that order, inside aes256gcm_open.
  auto plain = crypto::aes256gcm_open(*key, *nonce, *sealed);
  if (!plain) {
    crypto::wipe(key->data(), key->size());
    return std::move(plain).error();
  }
  auto data = deserialize_app_data(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain->data()), plain->size()));
  crypto::wipe(plain->data(), plain->size());
  if (!data) {
    crypto::wipe(key->data(), key->size());
    return std::move(data).error();
  }
  DecryptedProfile opened{std::move(*data), ProfileKey{}};
  opened.key.key = *key;
  crypto::wipe(key->data(), key->size());
  opened.key.argon2_salt = std::move(*salt);
  opened.key.pin_hash = file.pin_hash;
  opened.key.pin_salt = file.pin_salt;
  opened.key.pin_length = file.pin_length;
  return opened;
}

}  // namespace mvd::storage
