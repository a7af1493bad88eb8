/*
 * Turns a profile's plain JSON document into the envelope stored under a PIN, and opens it again.
 * Sealing is a chain of pieces: one JSON writer makes the plain text, SealingSink encrypts each
 * piece in place, and Base64Stream puts the result into the open string of a second writer, the
 * envelope's. EnvelopeSealer drives that chain and must be started, which draws the nonce, before
 * it writes. Opening works on whole buffers: decode the fields, derive the key from the PIN, check
 * the tag, parse. A ProfileKey carries the derived key with its salts and PIN check, so a profile
 * can be sealed again without the PIN.
 */
#include "storage/envelope.hpp"

#include <argon2.h>

#include <algorithm>
#include <iterator>

#include "json/reader.hpp"
#include "storage/bounded_read.hpp"
#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "text/encoding.hpp"

namespace mvd::json {

template <>
struct Codec<storage::EncryptedFile> {
  using E = storage::EncryptedFile;
  // The table's order is the order in which EnvelopeSealer::write emits the fields, and the
  // ciphertext has to stay last because it is streamed.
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

// Base64 of a byte stream given in pieces, into a raw string of a writer: whole groups as they
// come, the zero to two bytes left over kept for the next piece.
class Base64Stream {
 public:
  explicit Base64Stream(json::Writer& out) : out_(out) {}

  // Three bytes make four Base64 characters, so a group may straddle two pieces. Pieces of 4 and 5
  // bytes: the first writes one group and carries 1 byte; the second completes that group with 2
  // bytes, writes it, then writes its other 3 and carries none.
  void feed(const std::uint8_t* in, std::size_t size) {
    if (carried_ > 0) {
      while (carried_ < 3 && size > 0) {
        carry_[carried_++] = *in++;
        --size;
      }
      // The piece ran out before the group was full; encoding now would put padding in the middle
      // of the text.
      if (carried_ < 3) return;
      groups(carry_.data(), 3);
      carried_ = 0;
    }
    const std::size_t whole = size / 3 * 3;
    groups(in, whole);
    for (std::size_t i = whole; i < size; ++i) carry_[carried_++] = in[i];
  }

  // The last group, with its padding.
  void finish() {
    // Called once, after the tag has been fed, since padding may stand only at the end of the
    // text.
    std::size_t room = 0;
    char* at = out_.raw_room(room);
    out_.raw_commit(text::base64_encode_tail(carry_.data(), carried_, at));
    carried_ = 0;
  }

 private:
  // The size must be a multiple of three, and the loop advances only when the writer offers room
  // for at least four characters. With room for 10, two groups go out: 6 bytes in, 8 characters
  // written.
  void groups(const std::uint8_t* in, std::size_t size) {
    while (size > 0) {
      std::size_t room = 0;
      char* at = out_.raw_room(room);
      const std::size_t n = std::min(size / 3, room / 4);
      text::base64_encode_groups(in, n * 3, at);
      out_.raw_commit(n * 4);
      in += n * 3;
      size -= n * 3;
    }
  }

  json::Writer& out_;
  std::array<std::uint8_t, 3> carry_{};
  // Between calls this is 0, 1 or 2.
  std::size_t carried_ = 0;
};

// Takes the plain document's pieces from its writer, encrypts each where it lies and hands the
// ciphertext on as Base64.
class SealingSink final : public json::Sink {
 public:
  SealingSink(crypto::GcmSealer& cipher, Base64Stream& base64, const json::Writer& envelope)
      : cipher_(cipher), base64_(base64), envelope_(envelope) {}

  // False has two causes that EnvelopeSealer::write tells apart: a stopped envelope leaves the
  // failure unset, a cipher error is kept in it. After such an error the piece may still be plain
  // text, so it is wiped.
  bool put(char* data, std::size_t size) override {
    auto* bytes = reinterpret_cast<std::uint8_t*>(data);
    if (envelope_.stopped()) return false;
    if (Status done = cipher_.update(bytes, size); !done) {
      crypto::wipe(data, size);
      failure_ = std::move(done);
      return false;
    }
    base64_.feed(bytes, size);
    return true;
  }

  Status& failure() { return failure_; }

 private:
  crypto::GcmSealer& cipher_;
  Base64Stream& base64_;
  const json::Writer& envelope_;
  Status failure_;
};

// Shared by a salt that is not hexadecimal and one whose length Argon2 refuses, so both give the
// same message.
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

// The salt goes in first and as the text it is stored as, not as decoded bytes; changing either
// would make every stored PIN hash fail to match.
Result<std::string> hash_pin(std::string_view pin, std::string_view salt) {
  std::string joined;
  joined.reserve(salt.size() + pin.size());
  joined.append(salt);
  joined.append(pin);
  // Declared after the joined text, so it is destroyed first and wipes the PIN while the buffer
  // still exists, also when the digest throws.
  struct Wipe {
    std::string& text;
    ~Wipe() { crypto::wipe(text.data(), text.size()); }
  } wipe{joined};
  Result<crypto::Sha256Digest> digest = crypto::sha256(joined);
  if (!digest) return std::move(digest).error();
  return text::hex_encode(*digest);
}

// False means a different PIN; an error means that the digest itself failed.
Result<bool> match_pin(std::string_view pin, std::string_view pin_salt, std::string_view pin_hash) {
  Result<std::string> hash = hash_pin(pin, pin_salt);
  if (!hash) return std::move(hash).error();
  return *hash == pin_hash;
}

Result<crypto::Key> derive_key(std::string_view pin, std::span<const std::uint8_t> salt) {
  crypto::Key key{};
  int code = crypto::argon2id(pin, salt, key);
  if (code == ARGON2_OK) return key;
  crypto::wipe(key.data(), key.size());
  if (code == ARGON2_SALT_TOO_SHORT || code == ARGON2_SALT_TOO_LONG) return invalid_salt();
  return AppError::message(std::string("Key derivation failed: ") + argon2_error_message(code));
}

// Two independent salts are drawn: one for the stored PIN hash, one for the encryption key, so the
// hash shown in the envelope is not computed from the key's inputs alone.
Result<ProfileKey> new_profile_key(std::string_view pin, platform::Random& random) {
  ProfileKey made;
  SecretBytes<16> pin_salt;
  random.fill(pin_salt.bytes.data(), pin_salt.bytes.size());
  made.pin_salt = text::hex_encode(pin_salt.bytes);
  Result<std::string> pin_hash = hash_pin(pin, made.pin_salt);
  if (!pin_hash) return std::move(pin_hash).error();
  made.pin_hash = std::move(pin_hash).value();
  made.argon2_salt.resize(16);
  random.fill(made.argon2_salt.data(), made.argon2_salt.size());
  auto key = derive_key(pin, made.argon2_salt);
  if (!key) return std::move(key).error();
  made.key = *key;
  crypto::wipe(key->data(), key->size());
  // Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
  made.pin_length = static_cast<std::uint32_t>(pin.size());
  return made;
}

Result<ProfileKey> new_profile_key(std::string_view pin) { return new_profile_key(pin, platform::system_random()); }

void set_pin_check(Settings& settings, const ProfileKey& key) {
  settings.pin_hash = key.pin_hash;
  settings.pin_salt = key.pin_salt;
  settings.pin_length = key.pin_length;
}

void clear_pin_check(Settings& settings) {
  settings.pin_hash.reset();
  settings.pin_salt.reset();
  settings.pin_length.reset();
}

// The same key seals many envelopes, and GCM loses its secrecy and authentication when a nonce
// repeats under one key, so each start draws a new one.
Status EnvelopeSealer::start(platform::Random& random) {
  random.fill(nonce_.data(), nonce_.size());
  return cipher_.start(key_.key, nonce_);
}

Status EnvelopeSealer::write(json::Writer& envelope, const std::function<void(json::Writer&)>& write_plain) {
  using Fields = json::Codec<EncryptedFile>;
  constexpr std::size_t kLast = std::size(Fields::fields) - 1;
  static_assert(Fields::fields[kLast].name == "ciphertext", "the ciphertext is streamed as the last field");
  EncryptedFile head;
  head.encrypted = true;
  head.argon2_salt = text::hex_encode(key_.argon2_salt);
  head.nonce = text::hex_encode(nonce_);
  head.pin_hash = key_.pin_hash;
  head.pin_salt = key_.pin_salt;
  head.pin_length = key_.pin_length;
  head.lock_timeout_minutes = lock_timeout_minutes_;

  // The fields before the ciphertext as any record's, then the ciphertext as it is made.
  envelope.begin_object();
  // Stops before the ciphertext: with eight fields, indexes 0 to 6 are written here. The head's
  // own ciphertext stays empty and is never written.
  for (std::size_t i = 0; i < kLast; ++i) {
    envelope.field_key(Fields::fields[i].name);
    Fields::fields[i].write(envelope, head);
  }
  envelope.field_key(Fields::fields[kLast].name);
  envelope.begin_raw_string();
  Base64Stream base64(envelope);
  SealingSink sink(cipher_, base64, envelope);
  {
    json::Writer plain(json::Form::File, sink);
    plain.wipe_at_end();
    write_plain(plain);
    // Hands over what the writer still buffers; the tag taken below must cover the last piece too.
    plain.finish();
  }
  if (!sink.failure()) return std::move(sink.failure());
  // A stopped envelope is answered as success although its record is incomplete, so the caller has
  // to ask the envelope's writer.
  if (envelope.stopped()) return {};
  std::array<std::uint8_t, crypto::kTagSize> tag{};
  if (Status done = cipher_.finish(tag); !done) return done;
  // The tag continues the same Base64 text, because aes256gcm_open expects it as the last 16
  // bytes. A document of 100 bytes gives 116 bytes, hence 38 groups and 2 bytes left over: 156
  // characters.
  base64.feed(tag.data(), tag.size());
  base64.finish();
  envelope.end_raw_string();
  envelope.end_object();
  return {};
}

Result<std::string> seal_envelope(std::string_view plain_document, const ProfileKey& key,
                                  std::uint32_t lock_timeout_minutes, platform::Random& random) {
  if (plain_document.size() > (std::uint64_t{1} << 36)) {
    return AppError::message("Encryption error: plain text too long");
  }
  EnvelopeSealer sealer(key, lock_timeout_minutes);
  if (Status started = sealer.start(random); !started) return std::move(started).error();
  // The Base64 text and room for the other fields, so the text is never moved while it grows.
  json::Writer envelope(json::Form::File, text::base64_size(plain_document.size() + crypto::kTagSize) + 512 +
                                              key.pin_hash.size() * 6 + key.pin_salt.size() * 6);
  Status sealed = sealer.write(envelope, [&](json::Writer& plain) { plain.raw(plain_document); });
  if (!sealed) return std::move(sealed).error();
  return envelope.take();
}

namespace {

// A failed read, an absent file, a document of another shape and a record not marked encrypted all
// give nullopt, so callers cannot tell them apart.
std::optional<EncryptedFile> envelope_in(const Outcome<std::optional<std::string>, FileFailure>& content) {
  if (!content || !content->has_value()) return std::nullopt;
  // Bytes: every string is checked to be UTF-8, as reading the file as text would.
  auto file = json::read_document<EncryptedFile>(**content, json::Input::Bytes);
  if (!file || !file->encrypted) return std::nullopt;
  return std::move(*file);
}

}  // namespace

std::optional<EncryptedFile> read_encrypted_file(std::string_view id) {
  return envelope_in(read_profile_data_file(id));
}

std::optional<EncryptedFile> read_encrypted_file(const Subfolder& place) {
  return envelope_in(read_profile_data_file(place));
}

Result<DecryptedProfile> decrypt_app_data(const EncryptedFile& file, std::string_view pin) {
  auto salt = text::hex_decode(file.argon2_salt);
  if (!salt) return invalid_salt();
  auto nonce = text::hex_decode(file.nonce);
  if (!nonce) return AppError::message("Invalid nonce");
  auto sealed = text::base64_decode(file.ciphertext);
  if (!sealed) return AppError::message("Invalid ciphertext");

  // Derivation is the costly step and comes after all three decodings, so a malformed field is
  // reported without it. The PIN hash is not consulted: a wrong PIN shows up as a tag that does
  // not match.
  auto key = derive_key(pin, *salt);
  if (!key) return std::move(key).error();
  // Cipher set-up, the nonce's length, the tag: in that order, inside aes256gcm_open.
  auto plain = crypto::aes256gcm_open(*key, *nonce, *sealed);
  if (!plain) {
    crypto::wipe(key->data(), key->size());
    return std::move(plain).error();
  }
  document_size_hint().record(plain->size());
  auto data = deserialize_app_data(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain->data()), plain->size()));
  // Wiped before the parse result is looked at, which covers success and failure alike.
  crypto::wipe(plain->data(), plain->size());
  if (!data) {
    crypto::wipe(key->data(), key->size());
    return std::move(data).error();
  }
  DecryptedProfile opened{std::move(*data), ProfileKey{}};
  opened.key.key = *key;
  crypto::wipe(key->data(), key->size());
  // Moved only now, since the derivation above needed it. Salt and PIN check are taken over
  // unchanged, so the next sealing keeps the same PIN valid.
  opened.key.argon2_salt = std::move(*salt);
  opened.key.pin_hash = file.pin_hash;
  opened.key.pin_salt = file.pin_salt;
  opened.key.pin_length = file.pin_length;
  return opened;
}

}  // namespace mvd::storage
