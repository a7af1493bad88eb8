#include "storage/registry_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "storage/atomic_file.hpp"
#include "storage/paths.hpp"
#include "text/time.hpp"

namespace mvd::storage {

namespace {

Result<ProfilesRegistry> read_registry(const std::filesystem::path& path) {
  auto content = read_text_file(path);
  if (!content) return std::move(content).error();
  return deserialize_profiles_registry(*content);
}

void append_digits(std::string& out, std::int64_t value, int width) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
  (void)ec;
  for (auto n = end - buffer; n < width; ++n) out += '0';
  out.append(buffer, end);
}

// "YYYYMMDDhhmmss" in UTC.
std::string utc_digits(text::Instant now) {
  text::CivilTime t = text::to_civil_utc(now);
  std::string out;
  append_digits(out, t.year, 4);
  append_digits(out, t.month, 2);
  append_digits(out, t.day, 2);
  append_digits(out, t.hour, 2);
  append_digits(out, t.minute, 2);
  append_digits(out, t.second, 2);
  return out;
}

// A profiles.json that exists but does not read as a registry is kept beside it under a dated
// name before it is replaced, so its entries can still be recovered by hand.
Status keep_unreadable_registry(const std::filesystem::path& path, platform::Clock& clock) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  auto current = read_registry(path);
  if (current) return {};

  std::filesystem::path kept = path;
  kept += ".unreadable-" + utc_digits(clock.now_utc());
  // A hard link keeps the very bytes without a moment in which profiles.json is missing.
  if (::link(path.c_str(), kept.c_str()) != 0) {
    const int link_error = errno;
    auto old_bytes = read_file(path);
    if (!old_bytes) return std::move(old_bytes).error();
    if (link_error == EEXIST) {
      auto existing = read_file(kept);
      if (existing && *existing == *old_bytes) return {};
      return app_error_from_io(EEXIST);
    }
    if (Status copied = write_private_file(kept, *old_bytes); !copied) return copied;
  }
  return fsync_dir(path.parent_path());
}

}  // namespace

ProfilesRegistry load_profiles_registry() {
  auto registry = read_profiles_registry();
  if (!registry) return default_profiles_registry();
  return std::move(*registry);
}

Result<ProfilesRegistry> read_profiles_registry() { return read_registry(registry_path()); }

Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock) {
  const std::filesystem::path dir = config_dir();
  if (Status made = create_private_dirs(dir); !made) return made;
  auto text = profiles_registry_to_json_pretty(registry);
  if (!text) return std::move(text).error();
  const std::filesystem::path path = dir / "profiles.json";
  if (Status kept = keep_unreadable_registry(path, clock); !kept) return kept;
  return write_replacing(path, *text);
}

Status save_profiles_registry(const ProfilesRegistry& registry) {
  return save_profiles_registry(registry, platform::system_clock());
}

}  // namespace mvd::storage
