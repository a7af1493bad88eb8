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

// A file that counts as a backup: its name taken as UTF-8 (invalid sequences replaced), its path.
using Backup = std::pair<std::string, std::filesystem::path>;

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

// The folder's backups, in listing order. A folder that cannot be listed (also part-way) has
// none.
std::vector<Backup> backups_in(const std::filesystem::path& dir) {
  std::vector<Backup> backups;
  Outcome<std::vector<std::string>, int> names = folder_names(dir);
  if (!names) return backups;
  for (const std::string& name : *names) {
    if (is_backup_name(name)) backups.emplace_back(text::utf8_lossy(name), dir / name);
  }
  return backups;
}

}  // namespace

std::vector<std::filesystem::path> list_backups(std::string_view profile_id) {
  const std::optional<std::filesystem::path> dir = own_profile_dir(profile_id);
  if (!dir) return {};
  std::vector<Backup> backups = backups_in(*dir);
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> paths;
  for (auto& backup : backups) paths.push_back(std::move(backup.second));
  return paths;
}

namespace {

void back_up(std::string_view profile_id, text::Instant now) {
  const std::optional<std::filesystem::path> dir = own_profile_dir(profile_id);
  if (!dir) return;
  const std::filesystem::path source = *dir / "data.json";
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return;  // never saved: nothing to keep

  // A replacing write: a crash mid-copy never leaves a truncated backup under a dated name (the
  // temporary name ends in ".tmp" and so is never counted as a backup).
  Result<std::string> bytes = read_file(source);
  Status copied = bytes ? write_replacing(*dir / backup_file_name(now), *bytes) : Status(bytes.error());
  if (!copied) {
    log_warning(kStorageLogTarget, "Auto-backup failed: " + copied.error().text);
    return;
  }

  std::vector<Backup> backups = backups_in(*dir);
  std::stable_sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only real files of this user go: a folder or a link that carries a backup's name stays, as a
  // failed removal.
  for (std::size_t i = 0; i + kKeptBackups < backups.size(); ++i) {
    if (remove_own_file(backups[i].second)) file_step_done(backups[i].second);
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
  const std::optional<std::filesystem::path> dir = own_profile_dir(profile_id);
  if (!dir) return;
  for (const auto& [name, path] : backups_in(*dir)) {
    if (look_at(path).kind != FoundEntry::Kind::OwnFile) continue;
    // What the program sealed is told by its first bytes, so a sealed backup is never read whole.
    Result<std::string> head = read_file_head(path, kEnvelopeOpening.size());
    if (!head || *head == kEnvelopeOpening) continue;
    Result<std::string> bytes = read_text_file(path);
    if (!bytes) continue;
    // Only a plain copy of the data is sealed; the document inside keeps its very bytes.
    Result<AppData> plain = deserialize_app_data(std::string_view(*bytes));
    if (!plain) continue;
    Result<std::string> sealed = seal_envelope(*bytes, key, plain->settings.lock_timeout_minutes, random);
    Status written = sealed ? write_replacing(path, *sealed) : Status(sealed.error());
    if (!written) log_warning(kStorageLogTarget, "Backup sealing failed: " + written.error().text);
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
