#include "storage/profile_data.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "storage/atomic_file.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

Result<AppData> load_plain_app_data(std::string_view id) {
  auto path = profile_data_path(id);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return default_app_data();
  auto content = read_file(*path);
  if (!content) return std::move(content).error();
  if (!text::is_valid_utf8(*content)) return app_error_from_io_message("stream did not contain valid UTF-8");
  return deserialize_app_data(std::string_view(*content));
}

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random) {
  auto dir = profile_dir(id);
  if (!dir) return app_error_from_io(EINVAL);
  if (Status made = create_private_dirs(*dir); !made) return made;
  auto plain = app_data_to_json_pretty(data);
  if (!plain) return std::move(plain).error();
  if (!key) return write_replacing(*dir / "data.json", *plain);
  auto sealed = seal_envelope(*plain, *key, data.settings.lock_timeout_minutes, random);
  // The plain text holds link passwords; do not leave it in freed memory.
  crypto::wipe(plain->data(), plain->size());
  if (!sealed) return std::move(sealed).error();
  return write_replacing(*dir / "data.json", *sealed);
}

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id) {
  return save_app_data(data, key, id, platform::system_random());
}

}  // namespace mvd::storage
