#include "storage/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>

namespace mvd::storage::crypto {

namespace {

// The most plain text that AES-GCM may carry under one nonce, rounded as the stored format allows.
constexpr std::uint64_t kMaxPlainBytes = std::uint64_t{1} << 36;
// EVP takes int lengths: feed large texts in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// The text of the newest OpenSSL error, or a fallback when the queue is empty.
std::string openssl_error_text(const char* fallback) {
  unsigned long code = ERR_get_error();
  unsigned long newer = 0;
  while ((newer = ERR_get_error()) != 0) code = newer;
  if (code == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

template <class Update>
bool update_in_chunks(const std::uint8_t* in, std::size_t size, std::uint8_t* out, Update update) {
  while (size > 0) {
    std::size_t piece = size < kChunk ? size : kChunk;
    int produced = 0;
    if (update(out, &produced, in, static_cast<int>(piece)) != 1) return false;
    in += piece;
    out += produced;
    size -= piece;
  }
  return true;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

int argon2id(std::string_view password, std::span<const std::uint8_t> salt, Key& out) {
  if (salt.size() < kArgon2MinSalt) return ARGON2_SALT_TOO_SHORT;
  return argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.data(), password.size(),
                           salt.data(), salt.size(), out.data(), out.size());
}

struct GcmSealer::Ctx {
  CipherCtx cipher;
};

GcmSealer::GcmSealer() : ctx_(new Ctx{}) {}

GcmSealer::~GcmSealer() { delete ctx_; }

Status GcmSealer::start(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  if (key.size() != kKeySize) return AppError::message("Cipher error: invalid key length");
  if (nonce.size() != kNonceSize) return AppError::message("Encryption error: invalid nonce length");
  ERR_clear_error();
  ctx_->cipher.reset(EVP_CIPHER_CTX_new());
  if (!ctx_->cipher ||
      EVP_EncryptInit_ex(ctx_->cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    ctx_->cipher.reset();
    return AppError::message("Cipher error: " + openssl_error_text("cipher set-up failed"));
  }
  total_ = 0;
  return {};
}

Status GcmSealer::update(std::uint8_t* data, std::size_t size) {
  assert(ctx_->cipher);
  total_ += size;
  if (total_ > kMaxPlainBytes) return AppError::message("Encryption error: plain text too long");
  // GCM is a stream mode: each piece comes out whole and at once, in place (in == out).
  bool ok = update_in_chunks(data, size, data, [&](std::uint8_t* o, int* n, const std::uint8_t* i, int len) {
    return EVP_EncryptUpdate(ctx_->cipher.get(), o, n, i, len) == 1 && *n == len ? 1 : 0;
  });
  if (!ok) return AppError::message("Encryption error: " + openssl_error_text("encryption failed"));
  return {};
}

Status GcmSealer::finish(std::array<std::uint8_t, kTagSize>& tag) {
  assert(ctx_->cipher);
  std::uint8_t rest[16];
  int final_size = 0;
  bool ok = EVP_EncryptFinal_ex(ctx_->cipher.get(), rest, &final_size) == 1 && final_size == 0 &&
            EVP_CIPHER_CTX_ctrl(ctx_->cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
  if (!ok) return AppError::message("Encryption error: " + openssl_error_text("encryption failed"));
  return {};
}

Result<std::string> aes256gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                   std::string_view plain) {
  if (key.size() != kKeySize) return AppError::message("Cipher error: invalid key length");
  if (nonce.size() != kNonceSize) return AppError::message("Encryption error: invalid nonce length");
  if (plain.size() > kMaxPlainBytes) return AppError::message("Encryption error: plain text too long");
  GcmSealer sealer;
  if (Status started = sealer.start(key, nonce); !started) return std::move(started).error();
  std::string sealed(plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
  std::copy(plain.begin(), plain.end(), sealed.begin());
  Status done = sealer.update(out, plain.size());
  std::array<std::uint8_t, kTagSize> tag{};
  if (done) done = sealer.finish(tag);
  if (!done) {
    wipe(sealed.data(), sealed.size());
    return std::move(done).error();
  }
  std::copy(tag.begin(), tag.end(), out + plain.size());
  return sealed;
}

Result<std::string> aes256gcm_open(const Key& key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> sealed) {
  ERR_clear_error();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return AppError::message("Cipher init failed: " + openssl_error_text("cipher set-up failed"));
  }
  if (nonce.size() != kNonceSize) return AppError::message("Invalid nonce");
  if (sealed.size() < kTagSize || sealed.size() - kTagSize > kMaxPlainBytes) {
    return AppError::message("Decryption failed");
  }
  const std::size_t size = sealed.size() - kTagSize;
  // The tag buffer must be writable for EVP_CTRL_GCM_SET_TAG.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(size), sealed.end(), tag.begin());
  std::string plain(size, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
  int final_size = 0;
  // DecryptFinal compares the tag in constant time (CRYPTO_memcmp).
  bool ok = EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            update_in_chunks(sealed.data(), size, out,
                             [&](std::uint8_t* o, int* n, const std::uint8_t* i, int len) {
                               return EVP_DecryptUpdate(ctx.get(), o, n, i, len);
                             }) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + size, &final_size) == 1;
  ERR_clear_error();
  if (!ok) {
    wipe(plain.data(), plain.size());
    return AppError::message("Decryption failed");
  }
  return plain;
}

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace mvd::storage::crypto
