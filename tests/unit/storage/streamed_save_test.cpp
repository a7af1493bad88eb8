// Saves made in pieces: the envelope sealed piece by piece is the record's own file form at every
// size around the pieces' edges, a save writes what the whole-text writers give, and a failure in
// the middle of a large save leaves the target as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "records/project.hpp"
#include "storage/replacing_write.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "support.hpp"
#include "support/file_size_limit.hpp"
#include "temp_home.hpp"
#include "text/encoding.hpp"

namespace mvd::storage {
namespace {

using testing::slurp;
using testing::spit;

constexpr const char* kId = "7a1f0c9e-3b2d-4e5f-8a6b-9c0d1e2f3a4b";

ProfileKey held_key() {
  ProfileKey key;
  for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<std::uint8_t>(0x40 + i);
  key.argon2_salt = std::vector<std::uint8_t>(16, 0x11);
  key.pin_hash = "hash with \"quotes\"\n";  // the fields before the ciphertext are still escaped
  key.pin_salt = "salt";
  key.pin_length = 4;
  return key;
}

// The envelope as the record writer makes it from the whole ciphertext.
std::string whole_text_envelope(std::string_view plain, const ProfileKey& key, std::uint32_t timeout,
                                std::uint8_t first_nonce_byte) {
  std::vector<std::uint8_t> nonce(crypto::kNonceSize);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(first_nonce_byte + i);
  auto sealed = crypto::aes256gcm_seal(key.key, nonce, plain);
  EXPECT_TRUE(sealed.ok());
  EncryptedFile file;
  file.argon2_salt = text::hex_encode(key.argon2_salt);
  file.nonce = text::hex_encode(nonce);
  file.pin_hash = key.pin_hash;
  file.pin_salt = key.pin_salt;
  file.pin_length = key.pin_length;
  file.lock_timeout_minutes = timeout;
  file.ciphertext = text::base64_encode(std::string_view(*sealed));
  return serialize_encrypted_file(file, JsonForm::File);
}

// Projects enough for a text of several of the writer's pieces.
AppData large_document(int projects) {
  AppData data = default_app_data();
  for (int p = 0; p < projects; ++p) {
    Project project;
    project.id = "id-" + std::to_string(p);
    project.name = "Caf\xC3\xA9 \"" + std::to_string(p) + "\"";
    project.folder_path = "/home/u/p" + std::to_string(p);
    project.notes = std::string(300, '\n');
    project.created_at = project.updated_at = {1765000000 + p * 3600, static_cast<std::uint32_t>(p * 100)};
    for (int s = 0; s < 5; ++s) {
      Session session;
      session.id = "s" + std::to_string(s);
      session.session_id = "sid";
      session.created_at = session.last_resumed_at = {1765000000, 0};
      project.sessions.push_back(session);
    }
    data.projects.push_back(project);
  }
  data.settings.lock_timeout_minutes = 9;
  return data;
}

class StreamedSaveTest : public testing::TempHome {};

TEST(SealedInPieces, IsTheRecordsFileFormAtEverySize) {
  const ProfileKey key = held_key();
  const std::size_t piece = json::Writer::kChunkSize;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                           piece - 1, piece, piece + 1, piece + 2, 3 * piece + 1, 3 * piece + 2, std::size_t{200000}}) {
    std::string plain(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 31);
    testing::CountingRandom random(0x30);
    auto sealed = seal_envelope(plain, key, 7, random);
    ASSERT_TRUE(sealed.ok()) << size;
    EXPECT_EQ(*sealed, whole_text_envelope(plain, key, 7, 0x30)) << size;
  }
}

TEST_F(StreamedSaveTest, SavesWriteWhatTheWholeTextWritersGive) {
  const AppData data = large_document(400);
  const std::string plain = *app_data_to_json_pretty(data);
  ASSERT_GT(plain.size(), 4 * json::Writer::kChunkSize);
  const auto path = *profile_data_path(kId);

  ASSERT_TRUE(save_app_data(data, std::nullopt, kId).ok());
  EXPECT_EQ(slurp(path), plain);

  const ProfileKey key = held_key();
  testing::CountingRandom random(0x50);
  ASSERT_TRUE(save_app_data(data, key, kId, random).ok());
  EXPECT_EQ(slurp(path), whole_text_envelope(plain, key, 9, 0x50));
  auto file = read_encrypted_file(kId);
  ASSERT_TRUE(file.has_value());
  auto opened = crypto::aes256gcm_open(key.key, *text::hex_decode(file->nonce), *text::base64_decode(file->ciphertext));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, plain);
}

// A file that may not grow past 100,000 bytes: the save fails in the middle of its text.
TEST_F(StreamedSaveTest, AFailureInTheMiddleKeepsTheTarget) {
  const AppData data = large_document(400);
  const auto path = *profile_data_path(kId);
  ASSERT_TRUE(save_app_data(default_app_data(), std::nullopt, kId).ok());
  const std::string before = slurp(path);
  const ProfileKey key = held_key();
  for (const std::optional<ProfileKey>& with : {std::optional<ProfileKey>(), std::optional<ProfileKey>(key)}) {
    ::mvd::testing::FileSizeLimit limit(100000);
    Status saved = save_app_data(data, with, kId);
    limit.unblock();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), app_error_from_io(EFBIG));
    EXPECT_EQ(slurp(path), before);
    EXPECT_TRUE(testing::temporary_files(path).empty());
  }
}

TEST_F(StreamedSaveTest, AReplacingWriteInPieces) {
  const auto target = home() / "pieces.json";
  spit(target, "old");
  // Past several write-out steps, in pieces of odd sizes.
  std::string expected;
  ASSERT_TRUE(write_replacing_with(target, [&](FileOutput& out) -> Status {
                for (int i = 0; i < 50; ++i) {
                  const std::string piece(70001 + i, static_cast<char>('a' + i % 26));
                  expected += piece;
                  if (Status written = out.write(piece); !written) return written;
                }
                return {};
              }).ok());
  EXPECT_EQ(slurp(target), expected);
  EXPECT_EQ(testing::mode_of(target), 0600u);

  // A producer that fails half-way, after a large text given whole or in pieces: its error, the
  // target as it was, no temporary file left.
  for (std::size_t piece : {std::size_t{3} << 20, std::size_t{10000}}) {
    Status failed = write_replacing_with(target, [&](FileOutput& out) -> Status {
      for (std::size_t done = 0; done < (std::size_t{3} << 20); done += piece) {
        if (Status written = out.write(std::string(piece, 'z')); !written) return written;
      }
      return AppError::message("stopped");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), AppError::message("stopped"));
    EXPECT_EQ(slurp(target), expected);
    EXPECT_TRUE(testing::temporary_files(target).empty());
  }
  // Small texts too, written at the end in one go.
  ASSERT_TRUE(write_replacing_with(target, [&](FileOutput& out) -> Status {
                if (Status written = out.write("sm"); !written) return written;
                return out.write("all");
              }).ok());
  EXPECT_EQ(slurp(target), "small");
}

}  // namespace
}  // namespace mvd::storage
