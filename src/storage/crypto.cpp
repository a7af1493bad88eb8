#include "storage/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>
#include <new>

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
struct DigestCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxDeleter>;

// After a call of the library failed: the text of the newest error it queued, or a fallback when
// it queued none; the queue is left empty. When any error queued tells of an allocation that
// failed, memory ran out: std::bad_alloc.
std::string openssl_error_text(const char* fallback) {
  unsigned long newest = 0;
  bool out_of_memory = false;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    newest = code;
    if (ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) out_of_memory = true;
  }
  if (out_of_memory) throw std::bad_alloc();
  if (newest == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(newest, buffer, sizeof buffer);
  return buffer;
}

// A context that the library could not make: it only allocates.
EVP_CIPHER_CTX* new_cipher_ctx() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  return ctx;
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

Result<Sha256Digest> sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  ERR_clear_error();
  // Its own context rather than EVP_Digest's, whose failure to allocate one queues no error.
  DigestCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return AppError::message("Digest error: " + openssl_error_text("digest failed"));
  }
  return digest;
}

int argon2id(std::string_view password, std::span<const std::uint8_t> salt, Key& out) {
  if (salt.size() < kArgon2MinSalt) return ARGON2_SALT_TOO_SHORT;
  const int code = argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.data(), password.size(),
                                     salt.data(), salt.size(), out.data(), out.size());
  if (code == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  return code;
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
  ctx_->cipher.reset(new_cipher_ctx());
  if (EVP_EncryptInit_ex(ctx_->cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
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
  CipherCtx ctx(new_cipher_ctx());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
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
  if (!ok) {
    wipe(plain.data(), plain.size());
    // Memory running out is told apart (it throws): a tag that does not match queues nothing.
    (void)openssl_error_text("");
    return AppError::message("Decryption failed");
  }
  return plain;
}

Status set_up_library() {
  // What the library would otherwise set up at its first use, with whatever memory is left then:
  // its configuration, error texts and default context, and the digest and the cipher that the
  // program uses (the provider's tables behind them). A part that failed there stays failed, or
  // half made, for every later call of the process.
  const auto failed = [](std::string why) {
    return AppError::message("failed to set up the cryptography library: " + std::move(why));
  };
  try {
    ERR_clear_error();
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1 ||
        OSSL_LIB_CTX_get0_global_default() == nullptr) {
      return failed(openssl_error_text("its initialisation failed"));
    }
    if (Result<Sha256Digest> digest = sha256({}); !digest) return failed(digest.error().text);
    const Key key{};
    const std::array<std::uint8_t, kNonceSize> nonce{};
    GcmSealer cipher;
    if (Status started = cipher.start(key, nonce); !started) return failed(started.error().text);
  } catch (const std::bad_alloc&) {
    return failed("Out of memory");
  }
  return {};
}

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace mvd::storage::crypto
