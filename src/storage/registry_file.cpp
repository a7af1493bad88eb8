#include "storage/registry_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "storage/bounded_read.hpp"
#include "storage/paths.hpp"
#include "storage/private_files.hpp"
#include "storage/replacing_write.hpp"
#include "text/time.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

namespace {

// The first entry of each id; a hand edit may list one twice.
void keep_first_of_each_id(std::vector<ProfileMeta>& profiles) {
  std::vector<ProfileMeta> kept;
  for (ProfileMeta& meta : profiles) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const ProfileMeta& k) { return k.id == meta.id; });
    if (!seen) kept.push_back(std::move(meta));
  }
  profiles = std::move(kept);
}

RegistryFile read_registry_at(const std::filesystem::path& path) {
  RegistryFile file;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    file.state = errno == ENOENT ? RegistryState::Missing : RegistryState::Unreadable;
    file.error = app_error_from_io(errno);
    return file;
  }
  // What is no regular file holds no registry; a link is read through, as the user may keep the
  // registry elsewhere.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    file.state = RegistryState::NoFile;
    file.error = S_ISDIR(st.st_mode) ? app_error_from_io(EISDIR) : not_a_regular_file();
    return file;
  }
  auto bytes = read_file_telling(path);
  if (!bytes) {
    FileFailure failure = std::move(bytes).error();
    switch (failure.why) {
      // The entry is there: an open that says otherwise failed.
      case ReadFailure::Missing: file.state = RegistryState::Unreadable; break;
      // A link may lead to a folder or a FIFO, which hold no registry; a regular file that the
      // open calls no such device failed too.
      case ReadFailure::NotRegular:
        file.state = RegistryState::NoFile;
        if (S_ISREG(st.st_mode)) {
          file.state = RegistryState::Unreadable;
          if (failure.os_error != 0) failure.error = app_error_from_io(failure.os_error);
        }
        break;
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
  keep_first_of_each_id(file.registry.profiles);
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

bool lists(const ProfilesRegistry& registry, std::string_view id) {
  return std::any_of(registry.profiles.begin(), registry.profiles.end(),
                     [&](const ProfileMeta& meta) { return meta.id == id; });
}

// What stands at profiles.json before it is replaced: a registry that cannot be read is not
// replaced at all, nor one that reads by a write that would lose a profile it lists; one that
// does not read as a registry is kept beside it under a dated name, so its entries can still be
// recovered by hand.
Status keep_what_is_replaced(const std::filesystem::path& path, const ProfilesRegistry& next,
                             const RegistryWrite& write, platform::Clock& clock) {
  const RegistryFile current = read_registry_at(path);
  switch (current.state) {
    case RegistryState::Missing: return {};
    case RegistryState::Unreadable: return registry_unreadable(current.error);
    case RegistryState::Read:
      if (write.rebuilt) return registry_changed();
      for (const ProfileMeta& meta : current.registry.profiles) {
        if (meta.id != write.dropping && !lists(next, meta.id)) return registry_changed();
      }
      return {};
    case RegistryState::Damaged:
    case RegistryState::NoFile: break;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode) && st.st_size == 0) return {};
  const std::filesystem::path kept = kept_registry_path(clock);
  if (!S_ISREG(st.st_mode)) {
    // A folder, a FIFO or a link is moved aside as it is (never followed), without taking the
    // place of an earlier kept copy.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
      return app_error_from_io(errno);
    }
    file_step_done(kept);
    return fsync_dir(path.parent_path());
  }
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

AppError registry_changed() {
  return AppError::message("The profiles registry changed while it was being saved; nothing was written");
}

Status save_profiles_registry(const ProfilesRegistry& registry, platform::Clock& clock, bool* in_place,
                              const RegistryWrite& write) {
  const std::filesystem::path dir = config_dir();
  if (Status made = create_private_dirs(dir); !made) return made;
  auto text = profiles_registry_to_json_pretty(registry);
  if (!text) return std::move(text).error();
  const std::filesystem::path path = dir / "profiles.json";
  if (Status kept = keep_what_is_replaced(path, registry, write, clock); !kept) return kept;
  return write_replacing(path, *text, in_place);
}

Status save_profiles_registry(const ProfilesRegistry& registry) {
  return save_profiles_registry(registry, platform::system_clock());
}

}  // namespace mvd::storage
