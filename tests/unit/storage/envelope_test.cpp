// The PIN envelope. The fixture envelope_pin_2468.json and the known answers below were made with
// tools independent of this code: tests/fixtures/storage/make_fixtures.py (Python `cryptography`
// for Argon2id and AES-256-GCM, hashlib for SHA-256, the `argon2` tool as a second Argon2id).
#include "storage/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "support.hpp"
#include "temp_home.hpp"
#include "text/encoding.hpp"

namespace mvd::storage {
namespace {

using testing::slurp;
using testing::spit;

constexpr const char* kId = "7a1f0c9e-3b2d-4e5f-8a6b-9c0d1e2f3a4b";

// The cast wraps past 255 back to 0. counting(16, 16) gives the bytes 10 to 1f in hex, which is
// also what a CountingRandom started at 0 hands out as its second 16 bytes.
std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// A helper that returns a value cannot use ASSERT, so a fixture that fails to parse is reported
// here and an empty envelope goes back. The caller then fails on its own checks and does not
// dereference an error.
EncryptedFile fixture_envelope() {
  auto file = deserialize_encrypted_file(slurp(testing::fixture("envelope_pin_2468.json")));
  EXPECT_TRUE(file.ok());
  return file.ok() ? *file : EncryptedFile{};
}

class EnvelopeTest : public testing::TempHome {
 protected:
  // Dereferenced unchecked, so it holds only while kId is an id that profile_data_path accepts.
  std::filesystem::path data_path() const { return *profile_data_path(kId); }
  // Writes the envelope directly, without sealing anything, so that fields spoiled by a test reach
  // the disk exactly as they were set.
  void store(const EncryptedFile& file) { spit(data_path(), serialize_encrypted_file(file, JsonForm::File)); }
};

// The salt goes into the hash as its text bytes and is not decoded from hex: the third case has a
// salt that is no hex at all and still has a hash.
TEST(HashPin, KnownAnswers) {
  struct Case { const char* pin; const char* salt; const char* hash; };
  const Case cases[] = {
      {"1234", "00112233445566778899aabbccddeeff", "f377124b2c2ffeb096001d94cb0e3df86fbe20ad9981335bc624b960d4d80924"},
      {"", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"p\xc3\xafn", "s\xc3\xa4lt", "4abf5391caa81791c00d277258eec72451d6fbc1fe94c5b5825dfee1bac9d19a"},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_pin(c.pin, c.salt).value(), c.hash) << c.pin;
  EXPECT_NE(hash_pin("1234", "aa").value(), hash_pin("1234", "ab").value());
  // Salt first, then the PIN, with nothing between them.
  EXPECT_EQ(hash_pin("34", "12").value(), hash_pin("4", "123").value());
}

// The expected keys are those the bare argon2id primitive gives for the same PIN and salt, so
// derive_key may add no step of its own. Any change to the derivation would leave existing files
// unopenable.
TEST(DeriveKey, KnownAnswerAndShortSalt) {
  auto key = derive_key("2468", counting(0, 16));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(text::hex_encode(*key), "bd2747410405fa3bff72be079897490e2bf305847521e1444270f2eff4a2c5bf");
  // A text salt, checked against the argon2 command-line tool as well.
  const std::string salt = "morvathdeck-salt";
  auto text_salt = derive_key("1234", std::vector<std::uint8_t>(salt.begin(), salt.end()));
  ASSERT_TRUE(text_salt.ok());
  EXPECT_EQ(text::hex_encode(*text_salt), "657985ac28b925a50cbc4ab648d1177548e595d8a3797b5e7535ab832c179a86");

  // Eight bytes is the shortest salt Argon2 takes, so 7 is the last size refused. The library's
  // error code has to come out as the same message that a salt with bad hex digits gets.
  for (std::size_t size : {0u, 7u}) {
    auto rejected = derive_key("2468", counting(0, size));
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error(), AppError::message("Invalid argon2 salt"));
  }
}

TEST(NewProfileKey, FreshMaterialFromTheRandomSource) {
  // The source counts up from 0, so the expected values also fix the order of the draws: 16 bytes
  // for the PIN salt first (00 to 0f), then 16 for the Argon2 salt (10 to 1f). Swapping the two
  // draws would fail here.
  testing::CountingRandom random(0);
  auto key = new_profile_key("2468", random);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->pin_salt, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(key->pin_hash, hash_pin("2468", key->pin_salt).value());
  EXPECT_EQ(key->argon2_salt, counting(16, 16));
  EXPECT_EQ(key->key, *derive_key("2468", counting(16, 16)));
  EXPECT_EQ(key->pin_length, 4u);
  // Length in UTF-8 bytes: one character outside ASCII counts twice.
  auto wide = new_profile_key("12\xc3\xa9" "4", random);
  ASSERT_TRUE(wide.ok());
  // 1 + 1 + 2 + 1 bytes make 5, for four characters. The literal is split before the 4 because a
  // hex escape takes every hex digit that follows it.
  EXPECT_EQ(wide->pin_length, 5u);
}

TEST_F(EnvelopeTest, IndependentlyMadeEnvelopeOpens) {
  spit(data_path(), slurp(testing::fixture("envelope_pin_2468.json")));
  auto file = read_encrypted_file(kId);
  ASSERT_TRUE(file.has_value());
  // The PIN check stored beside the ciphertext is computed again from the file's own salt, so it
  // must belong to the same PIN as the key.
  EXPECT_EQ(file->pin_hash, hash_pin("2468", file->pin_salt).value());

  auto opened = decrypt_app_data(*file, "2468");
  ASSERT_TRUE(opened.ok()) << app_error_display(opened.error());
  ASSERT_EQ(opened->data.projects.size(), 1u);
  const Project& project = opened->data.projects[0];
  EXPECT_EQ(project.name, "Caf\xc3\xa9");
  EXPECT_EQ(project.notes, "line one\nline two");
  EXPECT_EQ(project.max_turns, 12u);
  EXPECT_EQ(project.updated_at, (text::Instant{1740819600, 250000000}));
  EXPECT_EQ(opened->data.settings.lock_timeout_minutes, 15u);
  EXPECT_FALSE(opened->data.settings.show_intro_on_launch);

  // Opening hands back the key material along with the data, which lets later saves seal without
  // the PIN. The Argon2 salt comes back decoded to bytes, while the PIN salt stays the text that
  // was hashed.
  EXPECT_EQ(opened->key.argon2_salt, counting(0x10, 16));
  EXPECT_EQ(opened->key.key, *derive_key("2468", counting(0x10, 16)));
  EXPECT_EQ(opened->key.pin_hash, file->pin_hash);
  EXPECT_EQ(opened->key.pin_salt, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(opened->key.pin_length, 4u);
}

// Every failure of the opening checks, in their order, each leaving the file byte-for-byte as it was.
TEST_F(EnvelopeTest, OpeningChecksInOrder) {
  const EncryptedFile good = fixture_envelope();
  // Each change is made on a copy, so the cases do not affect each other and the good envelope
  // stays whole for the wrong PIN cases.
  auto with = [&](auto change) {
    EncryptedFile file = good;
    change(file);
    return file;
  };
  struct Case { const char* what; EncryptedFile file; std::string pin; AppError error; };
  // The order is: salt digits, nonce digits, Base64, key derivation, nonce length, then the
  // cipher. Cases with two faults prove it, as the earlier one must be reported: in the first, the
  // salt 101 wins over the nonce x. Lengths matter too: 20 hex digits are a ten-byte nonce, and
  // the 20 Base64 characters of the short ciphertext are 15 bytes, one less than the GCM tag. In
  // QR== the R leaves a set bit among the four that the single byte does not use.
  const Case cases[] = {
      {"odd salt digits", with([](EncryptedFile& f) { f.argon2_salt = "101"; f.nonce = "x"; }), "2468",
       AppError::message("Invalid argon2 salt")},
      {"salt not hex", with([](EncryptedFile& f) { f.argon2_salt = "zz11121314151617"; }), "2468",
       AppError::message("Invalid argon2 salt")},
      {"nonce not hex, before the ciphertext", with([](EncryptedFile& f) { f.nonce = "30313g"; f.ciphertext = "!"; }),
       "2468", AppError::message("Invalid nonce")},
      {"odd nonce digits", with([](EncryptedFile& f) { f.nonce = "303"; }), "2468", AppError::message("Invalid nonce")},
      {"ciphertext without padding", with([](EncryptedFile& f) { f.ciphertext = "QUJD" "QQ"; }), "2468",
       AppError::message("Invalid ciphertext")},
      {"ciphertext with white space", with([](EncryptedFile& f) { f.ciphertext = "QUJD\nQUJD"; }), "2468",
       AppError::message("Invalid ciphertext")},
      {"ciphertext with spare bits set", with([](EncryptedFile& f) { f.ciphertext = "QR=="; }), "2468",
       AppError::message("Invalid ciphertext")},
      {"ciphertext of another alphabet", with([](EncryptedFile& f) { f.ciphertext = "ab-_"; }), "2468",
       AppError::message("Invalid ciphertext")},
      {"empty salt, at the derivation, before the nonce length",
       with([&](EncryptedFile& f) { f.argon2_salt = ""; f.nonce = "30313233343536373839"; }), "2468",
       AppError::message("Invalid argon2 salt")},
      {"seven-byte salt", with([](EncryptedFile& f) { f.argon2_salt = "10111213141516"; }), "2468",
       AppError::message("Invalid argon2 salt")},
      {"ten-byte nonce", with([](EncryptedFile& f) { f.nonce = "30313233343536373839"; }), "2468",
       AppError::message("Invalid nonce")},
      {"ciphertext under 16 bytes", with([](EncryptedFile& f) { f.ciphertext = "AAECAwQFBgcICQoLDA0O"; }), "2468",
       AppError::message("Decryption failed")},
      {"changed ciphertext", with([](EncryptedFile& f) { f.ciphertext[5] = f.ciphertext[5] == 'A' ? 'B' : 'A'; }),
       "2468", AppError::message("Decryption failed")},
      {"wrong PIN", good, "2469", AppError::message("Decryption failed")},
      {"PIN with a trailing blank", good, "2468 ", AppError::message("Decryption failed")},
  };
  for (const Case& c : cases) {
    store(c.file);
    const std::string before = slurp(data_path());
    auto read = read_encrypted_file(kId);
    // A spoiled envelope still reads as one, since reading looks at the fields and not at what
    // they encode. The failure has to come from decrypt_app_data.
    ASSERT_TRUE(read.has_value()) << c.what;
    auto opened = decrypt_app_data(*read, c.pin);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what << ": " << opened.error().text;
    EXPECT_EQ(slurp(data_path()), before) << c.what;
  }
}

TEST_F(EnvelopeTest, ContentThatIsNoDocumentIsASerializationError) {
  testing::CountingRandom random(0);
  auto key = new_profile_key("2468", random);
  ASSERT_TRUE(key.ok());
  // Sealing does not look at the text, so a document without schema_version gets through. It then
  // decrypts correctly, and only the parser can refuse it, which is why the error kind differs
  // from that of a wrong PIN.
  auto sealed = seal_envelope("{\"projects\": []}", *key, 5, random);
  ASSERT_TRUE(sealed.ok());
  spit(data_path(), *sealed);
  const std::string before = slurp(data_path());
  auto opened = decrypt_app_data(*read_encrypted_file(kId), "2468");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, AppError::Kind::Serialization);
  // rfind with position 0 tests for a prefix, so whatever the parser adds after the field name is
  // left open.
  EXPECT_EQ(opened.error().text.rfind("missing field `schema_version`", 0), 0u) << opened.error().text;
  EXPECT_EQ(slurp(data_path()), before);
}

TEST_F(EnvelopeTest, UpperCaseHexOpensAndTheNextSaveWritesLowerCase) {
  EncryptedFile file = fixture_envelope();
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : file.argon2_salt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : file.nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto opened = decrypt_app_data(file, "2468");
  ASSERT_TRUE(opened.ok());
  testing::CountingRandom random(0xA0);
  // The salt is held as bytes and encoded again on saving, which is what turns it to lower case.
  // The nonce is not carried over at all: it is twelve new bytes from the source, a0 to ab.
  ASSERT_TRUE(save_app_data(opened->data, opened->key, kId, random).ok());
  auto saved = read_encrypted_file(kId);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->argon2_salt, "101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(saved->nonce, "a0a1a2a3a4a5a6a7a8a9aaab");
}

TEST_F(EnvelopeTest, WhatIsNoEnvelopeReadsAsNone) {
  EncryptedFile not_encrypted = fixture_envelope();
  not_encrypted.encrypted = false;
  std::string without_timeout = serialize_encrypted_file(fixture_envelope(), JsonForm::File);
  // The 27 characters are the quoted name (22), the colon, the blank, 15 and the comma. What
  // remains is valid JSON, so the missing field is the only fault. This depends on the fixture's
  // timeout being 15: if the text were not found, replace would throw.
  without_timeout.replace(without_timeout.find("\"lock_timeout_minutes\": 15,"), 27, "");
  struct Case { const char* what; std::string content; };
  const Case cases[] = {
      {"plain document", *app_data_to_json_pretty(default_app_data())},
      {"encrypted false", serialize_encrypted_file(not_encrypted, JsonForm::File)},
      {"no lock_timeout_minutes", without_timeout},
      {"not JSON", "{\"encrypted\": tru"},
      {"empty", ""},
      {"string not UTF-8", "{\"encrypted\": true, \"argon2_salt\": \"\xff\"}"},
  };
  for (const Case& c : cases) {
    spit(data_path(), c.content);
    EXPECT_FALSE(read_encrypted_file(kId).has_value()) << c.what;
  }
  std::filesystem::remove(data_path());
  // A missing file gives the same empty answer as a damaged or plain one, so a caller cannot tell
  // from it why there is no envelope.
  EXPECT_FALSE(read_encrypted_file(kId).has_value());
  EXPECT_FALSE(read_encrypted_file("..").has_value());
  EXPECT_FALSE(read_encrypted_file("").has_value());
}

TEST_F(EnvelopeTest, JsonFormsKeepFieldOrder) {
  // Filled by position, so reordering the struct's fields breaks this line as well as the expected
  // text. The values show that serializing does not check them: a one-byte nonce is written as it
  // stands.
  EncryptedFile file{true, "aa", "bb", "cc", "dd", 4, 0, "QQ=="};
  EXPECT_EQ(serialize_encrypted_file(file, JsonForm::Command),
            "{\"encrypted\":true,\"argon2_salt\":\"aa\",\"nonce\":\"bb\",\"pin_hash\":\"cc\",\"pin_salt\":\"dd\","
            "\"pin_length\":4,\"lock_timeout_minutes\":0,\"ciphertext\":\"QQ==\"}");
  EXPECT_EQ(serialize_encrypted_file(file, JsonForm::File),
            "{\n  \"encrypted\": true,\n  \"argon2_salt\": \"aa\",\n  \"nonce\": \"bb\",\n  \"pin_hash\": \"cc\",\n"
            "  \"pin_salt\": \"dd\",\n  \"pin_length\": 4,\n  \"lock_timeout_minutes\": 0,\n  \"ciphertext\": \"QQ==\"\n}");
  // Of the many missing fields, the first in declaration order is the one named.
  auto missing = deserialize_encrypted_file("{\"encrypted\": true}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, AppError::Kind::Serialization);
  EXPECT_EQ(missing.error().text.rfind("missing field `argon2_salt` at line 1 column ", 0), 0u);
  // This text lacks the other fields too, but the repeated one is reported first, as it is met
  // while reading.
  auto twice = deserialize_encrypted_file("{\"encrypted\": true, \"encrypted\": true}");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().text.rfind("duplicate field `encrypted`", 0), 0u);
  auto wrong = deserialize_encrypted_file("[]");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text.rfind("invalid type: sequence, expected struct EncryptedFile", 0), 0u)
      << wrong.error().text;
}

// The encrypted save seals with the key as held: two saves differ in nonce and ciphertext, both
// open with the PIN, and the file carries the document's lock timeout.
TEST_F(EnvelopeTest, EverySaveDrawsAFreshNonce) {
  auto key = new_profile_key("2468");
  ASSERT_TRUE(key.ok());
  AppData data = default_app_data();
  data.settings.lock_timeout_minutes = 42;
  ASSERT_TRUE(save_app_data(data, *key, kId).ok());
  auto first = read_encrypted_file(kId);
  ASSERT_TRUE(save_app_data(data, *key, kId).ok());
  auto second = read_encrypted_file(kId);
  ASSERT_TRUE(first && second);
  // GCM loses its protection when one key seals two texts under the same nonce, and the key here
  // stays the same from save to save.
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  // The salt must not be renewed with the nonce: the held key was derived from it, and with
  // another salt in the file the PIN would give a different key.
  EXPECT_EQ(first->argon2_salt, second->argon2_salt);
  for (const EncryptedFile* file : {&*first, &*second}) {
    EXPECT_EQ(file->lock_timeout_minutes, 42u);
    EXPECT_EQ(file->pin_hash, key->pin_hash);
    EXPECT_EQ(file->pin_salt, key->pin_salt);
    EXPECT_EQ(file->pin_length, 4u);
    auto opened = decrypt_app_data(*file, "2468");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->data, data);
    EXPECT_EQ(opened->key, *key);
  }
}

// A save never derives the key again: a held key that no PIN gives still seals the file.
TEST_F(EnvelopeTest, SaveUsesTheHeldKeyAsItIs) {
  ProfileKey held;
  // The hash and salt texts below are placeholders as well. Had the save derived or checked
  // anything from a PIN, it could not succeed with these.
  held.key.fill(0x42);
  held.argon2_salt = counting(0, 16);
  held.pin_hash = "h";
  held.pin_salt = "s";
  held.pin_length = 4;
  testing::CountingRandom random(0x30);
  ASSERT_TRUE(save_app_data(default_app_data(), held, kId, random).ok());
  auto file = read_encrypted_file(kId);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->nonce, "303132333435363738393a3b");
  // Opened with the primitive and the held key, because decrypt_app_data would derive a key from a
  // PIN and no PIN leads to this one.
  auto opened = crypto::aes256gcm_open(held.key, *text::hex_decode(file->nonce), *text::base64_decode(file->ciphertext));
  ASSERT_TRUE(opened.ok());
  // The sealed text is the pretty-printed document byte for byte, with nothing added around it.
  EXPECT_EQ(*opened, *app_data_to_json_pretty(default_app_data()));
}

}  // namespace
}  // namespace mvd::storage
