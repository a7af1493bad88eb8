#include "storage/backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/services.hpp"
#include "storage/bounded_read.hpp"
#include "storage/envelope.hpp"
#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "storage/replacing_write.hpp"
#include "text/time.hpp"
#include "text/unicode.hpp"

namespace mvd::storage {

namespace {

constexpr std::string_view kPrefix = "data.backup.";
constexpr std::string_view kSuffix = ".json";

// A file that counts as a backup: its name taken as UTF-8 (invalid sequences replaced), its name.
using Backup = std::pair<std::string, std::string>;

}  // namespace

bool is_backup_name(std::string_view file_name) {
  const std::string name = text::utf8_lossy(file_name);
  return name.size() >= 12 && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

std::string backup_file_name(text::Instant now) {
  return std::string(kPrefix) + text::format_local_date(now) + std::string(kSuffix);
}

void log_warning(std::string_view target, std::string_view message) {
  std::cerr << "WARN " << target << ": " << message << '\n' << std::flush;
}

namespace {

// The folder's backups, in listing order, or the errno of a listing that failed.
Outcome<std::vector<Backup>, int> backups_in(const Folder& dir) {
  Outcome<std::vector<std::string>, int> names = folder_names(dir);
  if (!names) return names.error();
  std::vector<Backup> backups;
  for (std::string& name : *names) {
    if (is_backup_name(name)) backups.emplace_back(text::utf8_lossy(name), std::move(name));
  }
  return backups;
}

// The profile's folder when it is one of the program's own; none when it has none.
Result<std::optional<Folder>> own_folder_of(std::string_view profile_id) {
  Result<Subfolder> dir = open_profile_folder(profile_id);
  if (!dir) return std::move(dir).error();
  if (dir->kind != Subfolder::Kind::Opened) return std::optional<Folder>{};
  return std::optional<Folder>(std::move(dir->folder));
}

}  // namespace

Result<ProfileBackups> list_backups(std::string_view profile_id) {
  Result<std::optional<Folder>> dir = own_folder_of(profile_id);
  if (!dir) return std::move(dir).error();
  ProfileBackups found;
  if (!dir->has_value()) return found;
  found.folder = std::move(**dir);
  Outcome<std::vector<Backup>, int> backups = backups_in(found.folder);
  if (!backups) return app_error_from_io(backups.error());
  std::sort(backups->begin(), backups->end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& backup : *backups) found.names.push_back(std::move(backup.second));
  return found;
}

namespace {

void back_up(std::string_view profile_id, text::Instant now) {
  const auto warn = [](const AppError& error) { log_warning(kStorageLogTarget, "Auto-backup failed: " + error.text); };
  Result<std::optional<Folder>> dir = own_folder_of(profile_id);
  if (!dir) return warn(dir.error());
  if (!dir->has_value()) return;
  const Folder& folder = **dir;
  Outcome<std::string, FileFailure> bytes = read_entry(folder, "data.json");
  if (!bytes) {
    // Never saved: nothing to keep.
    if (bytes.error().why == ReadFailure::Missing) return;
    return warn(bytes.error().error);
  }
  // A replacing write: a crash mid-copy never leaves a truncated backup under a dated name (the
  // temporary's name ends otherwise and so is never counted as a backup).
  if (Status copied = write_replacing(folder, backup_file_name(now), *bytes); !copied) return warn(copied.error());

  Outcome<std::vector<Backup>, int> backups = backups_in(folder);
  if (!backups) return;
  std::stable_sort(backups->begin(), backups->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only real files of this user go: a folder or a link that carries a backup's name stays, as a
  // failed removal.
  for (std::size_t i = 0; i + kKeptBackups < backups->size(); ++i) {
    const std::string& name = (*backups)[i].second;
    if (remove_own_file(folder, name)) file_step_done(folder, name);
  }
}

}  // namespace

void auto_backup(std::string_view profile_id, text::Instant now) {
  // It runs as the program ends, outside every command: a data file too large for the memory left
  // costs the backup, never the end.
  try {
    back_up(profile_id, now);
  } catch (const std::exception&) {
    log_warning(kStorageLogTarget, "Auto-backup failed: Out of memory");
  }
}

namespace {

void seal_each_plain_backup(std::string_view profile_id, const ProfileKey& key, platform::Random& random) {
  const auto warn = [](const AppError& error) {
    log_warning(kStorageLogTarget, "Backup sealing failed: " + error.text);
  };
  Result<std::optional<Folder>> dir = own_folder_of(profile_id);
  if (!dir) return warn(dir.error());
  if (!dir->has_value()) return;
  const Folder& folder = **dir;
  Outcome<std::vector<Backup>, int> backups = backups_in(folder);
  if (!backups) return warn(app_error_from_io(backups.error()));
  for (const auto& [shown, name] : *backups) {
    if (look_at(folder, name).kind != FoundEntry::Kind::OwnFile) continue;
    // What the program sealed is told by its first bytes, so a sealed backup is never read whole.
    Outcome<std::string, FileFailure> head = read_entry_head(folder, name, kEnvelopeOpening.size());
    if (!head || *head == kEnvelopeOpening) continue;
    Result<std::string> bytes = read_text(read_entry(folder, name));
    if (!bytes) continue;
    // Only a plain copy of the data is sealed; the document inside keeps its very bytes.
    Result<AppData> plain = deserialize_app_data(std::string_view(*bytes));
    if (!plain) continue;
    Result<std::string> sealed = seal_envelope(*bytes, key, plain->settings.lock_timeout_minutes, random);
    Status written = sealed ? write_replacing(folder, name, *sealed) : Status(sealed.error());
    if (!written) warn(written.error());
  }
}

}  // namespace

void seal_plain_backups(std::string_view profile_id, const ProfileKey& key, platform::Random& random) {
  // It comes after the change it belongs to is in place: memory running out here must not make
  // that change answer a failure.
  try {
    seal_each_plain_backup(profile_id, key, random);
  } catch (const std::exception&) {
    log_warning(kStorageLogTarget, "Backup sealing failed: Out of memory");
  }
}

void auto_backup(std::string_view profile_id) { auto_backup(profile_id, platform::system_clock().now_utc()); }

}  // namespace mvd::storage
