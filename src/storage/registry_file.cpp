#include "storage/registry_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "storage/bounded_read.hpp"
#include "storage/private_files.hpp"
#include "storage/replacing_write.hpp"
#include "storage/paths.hpp"
#include "text/time.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

namespace {

RegistryFile read_registry_at(const std::filesystem::path& path) {
  RegistryFile file;
  auto bytes = read_file_telling(path);
  if (!bytes) {
    FileFailure failure = std::move(bytes).error();
    switch (failure.why) {
      case ReadFailure::Missing: file.state = RegistryState::Missing; break;
      // What is no regular file, or larger than any registry, holds no registry.
      case ReadFailure::NotRegular:
      case ReadFailure::TooLarge: file.state = RegistryState::Damaged; break;
      case ReadFailure::Unreadable: file.state = RegistryState::Unreadable; break;
    }
    file.error = std::move(failure.error);
    return file;
  }
  if (!text::is_valid_utf8(*bytes)) {
    file.state = RegistryState::Damaged;
    file.error = app_error_from_io_message("stream did not contain valid UTF-8");
    return file;
  }
  Result<ProfilesRegistry> registry = deserialize_profiles_registry(*bytes);
  if (!registry) {
    file.state = RegistryState::Damaged;
    file.error = std::move(registry).error();
    return file;
  }
  file.state = RegistryState::Read;
  file.registry = std::move(registry).value();
  return file;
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

// A regular profiles.json that does not read as a registry is kept beside it under a dated name
// before it is replaced, so its entries can still be recovered by hand. One that cannot be read is
// not replaced at all.
Status keep_unreadable_registry(const std::filesystem::path& path, platform::Clock& clock) {
  const RegistryFile current = read_registry_at(path);
  if (current.state == RegistryState::Unreadable) return registry_unreadable(current.error);
  if (current.state != RegistryState::Damaged) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};

  const std::filesystem::path kept = kept_registry_path(clock);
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

RegistryFile read_registry_file() { return read_registry_at(registry_path()); }

AppError registry_unreadable(const AppError& io) {
  return AppError::message("Failed to read the profiles registry: " + io.text);
}

Result<ProfilesRegistry> load_registry() {
  RegistryFile file = read_registry_file();
  if (file.state == RegistryState::Unreadable) return registry_unreadable(file.error);
  return std::move(file.registry);
}

ProfilesRegistry load_profiles_registry() { return std::move(read_registry_file().registry); }

Result<ProfilesRegistry> read_profiles_registry() {
  RegistryFile file = read_registry_file();
  if (file.state != RegistryState::Read) return std::move(file.error);
  return std::move(file.registry);
}

std::filesystem::path kept_registry_path(platform::Clock& clock) {
  std::filesystem::path kept = registry_path();
  kept += ".unreadable-" + utc_digits(clock.now_utc());
  return kept;
}

Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock, bool* in_place) {
  const std::filesystem::path dir = config_dir();
  if (Status made = create_private_dirs(dir); !made) return made;
  auto text = profiles_registry_to_json_pretty(registry);
  if (!text) return std::move(text).error();
  const std::filesystem::path path = dir / "profiles.json";
  if (Status kept = keep_unreadable_registry(path, clock); !kept) return kept;
  return write_replacing(path, *text, in_place);
}

Status save_profiles_registry(const ProfilesRegistry& registry) {
  return save_profiles_registry(registry, platform::system_clock());
}

}  // namespace mvd::storage
