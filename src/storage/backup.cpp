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
#include "storage/profile_data.hpp"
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

}  // namespace

Result<std::vector<std::string>> list_backups(const Folder& dir) {
  Outcome<std::vector<Backup>, int> backups = backups_in(dir);
  if (!backups) return app_error_from_io(backups.error());
  std::sort(backups->begin(), backups->end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  for (auto& backup : *backups) names.push_back(std::move(backup.second));
  return names;
}

namespace {

void back_up(std::string_view profile_id, const std::optional<FolderIdentity>& opened_from, text::Instant now) {
  const auto warn = [](const AppError& error) { log_warning(kStorageLogTarget, "Auto-backup failed: " + error.text); };
  Result<Subfolder> config = open_config_folder();
  if (!config) return warn(config.error());
  // Deleted meanwhile with the whole configuration folder: nothing to keep, and nothing is made.
  if (config->kind != Subfolder::Kind::Opened) return;
  Result<std::optional<Folder>> dir = open_unlocked_profile_folder(config->folder, profile_id, opened_from);
  if (!dir) return warn(dir.error());
  // Deleted meanwhile, or never saved: nothing to keep.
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
  // Only real files of this user are backups: a folder or a link that carries a backup's name
  // stays, and takes none of the places kept.
  std::erase_if(*backups,
                [&](const Backup& backup) { return look_at(folder, backup.second).kind != FoundEntry::Kind::OwnFile; });
  std::stable_sort(backups->begin(), backups->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i + kKeptBackups < backups->size(); ++i) {
    const std::string& name = (*backups)[i].second;
    if (remove_own_file(folder, name)) file_step_done(folder, name);
  }
}

}  // namespace

void auto_backup(std::string_view profile_id, const std::optional<FolderIdentity>& opened_from, text::Instant now) {
  // It runs as the program ends, outside every command: a data file too large for the memory left
  // costs the backup, never the end.
  try {
    back_up(profile_id, opened_from, now);
  } catch (const std::exception&) {
    log_warning(kStorageLogTarget, "Auto-backup failed: Out of memory");
  }
}

void auto_backup(std::string_view profile_id, text::Instant now) { auto_backup(profile_id, std::nullopt, now); }

namespace {

void seal_each_plain_backup(const Folder& folder, const ProfileKey& key, platform::Random& random) {
  const auto warn = [](const AppError& error) {
    log_warning(kStorageLogTarget, "Backup sealing failed: " + error.text);
  };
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

void seal_plain_backups(const Folder& dir, const ProfileKey& key, platform::Random& random) {
  // It comes after the change it belongs to is in place: memory running out here must not make
  // that change answer a failure.
  try {
    seal_each_plain_backup(dir, key, random);
  } catch (const std::exception&) {
    log_warning(kStorageLogTarget, "Backup sealing failed: Out of memory");
  }
}

void seal_plain_backups(const Folder& config, std::string_view profile_id,
                        const std::optional<FolderIdentity>& opened_from, const ProfileKey& key,
                        platform::Random& random) {
  try {
    Result<std::optional<Folder>> dir = open_unlocked_profile_folder(config, profile_id, opened_from);
    if (!dir) return log_warning(kStorageLogTarget, "Backup sealing failed: " + dir.error().text);
    if (dir->has_value()) seal_each_plain_backup(**dir, key, random);
  } catch (const std::exception&) {
    log_warning(kStorageLogTarget, "Backup sealing failed: Out of memory");
  }
}

void auto_backup(std::string_view profile_id) { auto_backup(profile_id, platform::system_clock().now_utc()); }

}  // namespace mvd::storage
