#include "commands/profiles.hpp"

#include <exception>
#include <functional>
#include <string>

#include "commands/unlock.hpp"
#include "json/writer.hpp"
#include "records/project.hpp"
#include "storage/envelope.hpp"
#include "storage/folder.hpp"
#include "storage/migration.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {

namespace {

bool name_taken(const std::vector<ProfileMeta>& entries, std::string_view name, const std::string* except_id) {
  for (const auto& entry : entries) {
    if (except_id != nullptr && entry.id == *except_id) continue;
    if (text::ascii_equal_ignore_case(entry.name, name)) return true;
  }
  return false;
}

// A profile folder about to be made for a new id: removed with its contents when the scope ends
// before keep(), unless something stood there already.
class FolderOfOwn {
 public:
  FolderOfOwn(const storage::Folder& config, std::string_view id) : config_(config), id_(id) {
    Result<storage::Subfolder> found = storage::open_profile_folder(config, id);
    owned_ = found && found->kind == storage::Subfolder::Kind::Nothing;
  }
  FolderOfOwn(const FolderOfOwn&) = delete;
  FolderOfOwn& operator=(const FolderOfOwn&) = delete;
  ~FolderOfOwn() {
    if (!owned_) return;
    // Memory running out here leaves the folder, without a registry entry, for a later deletion.
    try {
      (void)storage::remove_profile_folder(config_, id_);
    } catch (const std::exception&) {
    }
  }
  void keep() { owned_ = false; }

 private:
  const storage::Folder& config_;
  std::string id_;
  bool owned_ = false;
};

// One change of a registry entry under the registry's lock, answered as the next start shows it:
// a registry in place whose folder's flush failed is what it lists. Without a configuration folder
// there is no registry: the change meets no entry.
Status change_registry_entry(Context& context, const std::function<Result<bool>(ProfilesRegistry&)>& change) {
  Result<storage::Subfolder> config = storage::open_config_folder();
  if (!config) return std::move(config).error();
  if (config->kind != storage::Subfolder::Kind::Opened) {
    ProfilesRegistry none = default_profiles_registry();
    if (Result<bool> changed = change(none); !changed) return std::move(changed).error();
    return {};
  }
  bool in_place = false;
  if (Status saved = storage::change_profiles_registry(config->folder, context.clock, change, &in_place);
      !saved && !in_place) {
    return saved;
  }
  return {};
}

}  // namespace

std::string pick_profile_color(const std::vector<ProfileMeta>& entries) {
  for (std::string_view colour : profile_palette) {
    bool used = false;
    for (const auto& entry : entries) {
      if (entry.color == colour) {
        used = true;
        break;
      }
    }
    if (!used) return std::string(colour);
  }
  return std::string(profile_palette[entries.size() % profile_palette.size()]);
}

const ProfileMeta* find_profile_by_id(const std::vector<ProfileMeta>& entries, std::string_view id) {
  for (const auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

ProfileMeta* find_profile_by_id(std::vector<ProfileMeta>& entries, std::string_view id) {
  for (auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

Result<ProfilesRegistry> registry_with_every_profile(Context& context, const storage::RegistryLock& lock,
                                                     storage::RegistryWrite& write) {
  storage::RegistryFile file = storage::read_registry_at(lock.config());
  write = {};
  if (file.state == storage::RegistryState::Read) return std::move(file.registry);
  if (file.state == storage::RegistryState::Unreadable) return storage::registry_unreadable(file.error);
  Result<std::optional<ProfilesRegistry>> taken =
      storage::migrate_profiles_from(lock, file, context.environment, context.clock, context.random);
  if (!taken) return std::move(taken).error();
  if (taken->has_value()) return std::move(**taken);
  // Nothing to take: the first registry, in place of what stood there.
  write.rebuilt = true;
  return std::move(file.registry);
}

Result<std::vector<ProfileMeta>> list_profiles() {
  Result<ProfilesRegistry> registry = storage::load_registry();
  if (!registry) return std::move(registry).error();
  sort_by_recent_time(registry->profiles, &ProfileMeta::last_used_at);
  return std::move(registry->profiles);
}

Result<std::optional<ProfileMeta>> get_active_profile(AppState& state) {
  std::optional<std::string> id;
  {
    auto guard = state.lock();
    id = guard->active_profile_id;
  }
  if (!id) return std::optional<ProfileMeta>{};
  Result<ProfilesRegistry> registry = storage::load_registry();
  if (!registry) return std::move(registry).error();
  const ProfileMeta* entry = find_profile_by_id(registry->profiles, *id);
  if (entry == nullptr) return std::optional<ProfileMeta>{};
  return std::optional<ProfileMeta>{*entry};
}

Result<std::string> create_profile(Context& context, std::string_view name, const std::optional<std::string>& pin,
                                   const std::optional<std::string>& color) {
  std::string trimmed = text::trim(name);
  if (trimmed.empty()) return AppError::message("Profile name is required");
  const AppError name_in_use = AppError::message("A profile with that name already exists");

  // Told before the key's costly derivation, which runs without the registry's lock; the registry
  // is read again under the lock below, in the same configuration folder.
  Result<storage::Subfolder> existing = storage::open_config_folder();
  if (!existing) return storage::registry_unreadable(existing.error());
  if (existing->kind == storage::Subfolder::Kind::Opened) {
    Result<ProfilesRegistry> listed = storage::load_registry(existing->folder);
    if (!listed) return std::move(listed).error();
    if (name_taken(listed->profiles, trimmed, nullptr)) return name_in_use;
  }
  const bool is_protected = pin && !pin->empty();
  std::optional<ProfileKey> key;
  if (is_protected) {
    Result<ProfileKey> made = storage::new_profile_key(*pin, context.random);
    if (!made.ok()) return std::move(made).error();
    key = std::move(made).value();
  }

  storage::Folder config;
  if (existing->kind == storage::Subfolder::Kind::Opened) {
    config = std::move(existing->folder);
  } else {
    Result<storage::Folder> made = storage::make_config_folder();
    if (!made) return std::move(made).error();
    config = std::move(made).value();
  }
  Result<storage::RegistryLock> lock = storage::RegistryLock::take(config);
  if (!lock) return std::move(lock).error();
  storage::RegistryWrite write;
  Result<ProfilesRegistry> read = registry_with_every_profile(context, *lock, write);
  if (!read) return std::move(read).error();
  ProfilesRegistry& registry = *read;
  if (name_taken(registry.profiles, trimmed, nullptr)) return name_in_use;

  std::string chosen_color = color && !text::is_blank(*color) ? *color : pick_profile_color(registry.profiles);
  // The id and one reading of the clock for both created_at and last_used_at.
  ProfileMeta meta =
      new_profile_meta(std::move(trimmed), std::move(chosen_color), is_protected, false, context.clock, context.random);

  // The folder of a new id is this command's own: a failure below removes it again, so that no
  // retry leaves behind a folder that no entry lists.
  FolderOfOwn folder(config, meta.id);
  // A new document starts with the default settings: the PIN's check values are in the envelope
  // only, until set_pin keeps them in the settings as well.
  if (Status saved = storage::save_app_data(config, default_app_data(), key, meta.id, context.random); !saved.ok()) {
    return std::move(saved).error();
  }

  // Written before the registry lists the profile: memory running out afterwards could answer an
  // error for a profile that the next start lists.
  std::string answer = serialize_profile_meta(meta, JsonForm::Command);
  registry.profiles.push_back(std::move(meta));
  // A registry in place whose folder's flush failed lists the profile all the same: its folder stays.
  bool in_place = false;
  if (Status saved = storage::save_profiles_registry(*lock, registry, context.clock, &in_place, write);
      !saved.ok() && !in_place) {
    return std::move(saved).error();
  }
  folder.keep();
  return answer;
}

Status rename_profile(Context& context, std::string_view id, std::string_view new_name) {
  std::string trimmed = text::trim(new_name);
  if (trimmed.empty()) return AppError::message("Profile name is required");
  return change_registry_entry(context, [&](ProfilesRegistry& registry) -> Result<bool> {
    const std::string own_id(id);
    if (name_taken(registry.profiles, trimmed, &own_id)) {
      return AppError::message("A profile with that name already exists");
    }
    ProfileMeta* entry = find_profile_by_id(registry.profiles, id);
    if (entry == nullptr) return AppError::message("Profile not found");
    entry->name = std::move(trimmed);
    entry->needs_naming = false;
    return true;
  });
}

Status set_profile_color(Context& context, std::string_view id, std::string_view color) {
  std::string trimmed = text::trim(color);
  if (!text::is_hex_color(trimmed)) return AppError::message("Invalid hex color");
  return change_registry_entry(context, [&](ProfilesRegistry& registry) -> Result<bool> {
    ProfileMeta* entry = find_profile_by_id(registry.profiles, id);
    if (entry == nullptr) return AppError::message("Profile not found");
    entry->color = std::move(trimmed);
    return true;
  });
}

Status delete_profile(Context& context, std::string_view id, const std::optional<std::string>& pin) {
  // Every step in one configuration folder, the one opened here.
  Result<storage::Subfolder> opened = storage::open_config_folder();
  if (!opened) return std::move(opened).error();
  if (opened->kind != storage::Subfolder::Kind::Opened) return AppError::message("Profile not found");
  const storage::Folder& config = opened->folder;
  // Held to the end: the folder's removal too is one with the registry's change.
  Result<storage::RegistryLock> lock = storage::RegistryLock::take(config);
  if (!lock) return std::move(lock).error();
  Result<ProfilesRegistry> read = storage::load_registry(config);
  if (!read) return std::move(read).error();
  ProfilesRegistry& registry = *read;
  const ProfileMeta* entry = find_profile_by_id(registry.profiles, id);
  if (entry == nullptr) return AppError::message("Profile not found");
  if (registry.profiles.size() == 1) return AppError::message("Cannot delete the only profile");

  // What stands at the profile's place: its folder, or a link the user put there, followed;
  // anything else is an error, and nothing is deleted.
  Result<storage::Subfolder> place = storage::open_profile_folder(config, entry->id);
  if (!place) return std::move(place).error();
  if (entry->has_pin) {
    // Neither counted nor subject to the lockout. A data file that cannot be read or looked at
    // now is no damaged one: its backups do not stand in for it.
    Result<std::optional<StoredPinCheck>> check = read_stored_pin_check(*place);
    if (!check) return AppError::message("Profile data file is unreadable");
    if (!check->has_value()) {
      // A plain document without a PIN check says the flag is wrong; a data file that is missing
      // or damaged (cut short, empty, no regular file) leaves the backups, which carry the
      // profile's check. Where nothing carries one, nothing is protected.
      if (holds_plain_document(*place)) return AppError::message("Profile data file is unreadable");
      check = read_backup_pin_check(*place);
      if (!check) return std::move(check).error();
    }
    Result<bool> matched =
        check->has_value() ? (*check)->match(pin ? std::string_view(*pin) : std::string_view()) : true;
    if (!matched) return std::move(matched).error();
    if (!*matched) return AppError::message("PIN is incorrect");
  }

  // What earlier deletions left is finished first. The folder is then set aside in one rename
  // before the registry forgets the profile, and removed only once it has: a kill or a failure at
  // any moment leaves the profile listed and whole, or gone (the next start removes what is left).
  // A link the user put at its place, or a folder on another disk, stays where it is until the
  // registry has forgotten the profile, and is removed there then: a kill in between leaves it
  // unlisted, never a listed profile without its folder.
  storage::finish_profile_deletions(config, registry);
  Result<storage::FolderAside> aside = storage::set_profile_folder_aside(config, id);
  if (!aside.ok()) return std::move(aside).error();
  std::erase_if(registry.profiles, [id](const ProfileMeta& m) { return m.id == id; });
  if (registry.last_active_id == id) {
    registry.last_active_id =
        registry.profiles.empty() ? std::nullopt : std::optional<std::string>(registry.profiles.front().id);
  }
  // The write can fail after its rename (the folder's flush): the profile is then gone all the
  // same, and its deletion is finished.
  bool in_place = false;
  if (Status saved =
          storage::save_profiles_registry(*lock, registry, context.clock, &in_place, storage::RegistryWrite{false, id});
      !saved.ok() && !in_place) {
    if (*aside == storage::FolderAside::Moved) (void)storage::put_profile_folder_back(config, id);
    return saved;
  }

  {
    auto guard = context.state.lock();
    if (guard->active_profile_id == id) reset_to_locked(guard);
  }
  // The profile is gone from here on: what cannot be removed now is removed by the next start (or,
  // left where it stood, stays unlisted).
  if (*aside == storage::FolderAside::Moved) storage::remove_set_aside_folder(config, id);
  if (*aside == storage::FolderAside::InPlace) storage::warn_removal(storage::remove_profile_folder(config, id));
  return {};
}

void lock_app(AppState& state) {
  auto guard = state.lock();
  reset_to_locked(guard);
}

std::string suggest_profile_color() { return pick_profile_color(storage::load_profiles_registry().profiles); }

// ---------------------------------------------------------------------------------------------
// Dispatcher rows

namespace {

Result<std::string> as_null(Status status) {
  if (!status.ok()) return std::move(status).error();
  return std::string("null");
}

}  // namespace

Result<std::string> handle_list_profiles(Context&, const Args&) {
  Result<std::vector<ProfileMeta>> listed = list_profiles();
  if (!listed) return std::move(listed).error();
  return serialize_profile_metas(*listed, JsonForm::Command);
}

Result<std::string> handle_get_active_profile(Context& context, const Args&) {
  Result<std::optional<ProfileMeta>> active = get_active_profile(context.state);
  if (!active) return std::move(active).error();
  if (!active->has_value()) return std::string("null");
  return serialize_profile_meta(**active, JsonForm::Command);
}

Result<std::string> handle_create_profile(Context& context, const Args& args) {
  return create_profile(context, args.text("name"), args.optional_text("pin"), args.optional_text("color"));
}

Result<std::string> handle_rename_profile(Context& context, const Args& args) {
  return as_null(rename_profile(context, args.text("id"), args.text("newName")));
}

Result<std::string> handle_set_profile_color(Context& context, const Args& args) {
  return as_null(set_profile_color(context, args.text("id"), args.text("color")));
}

Result<std::string> handle_delete_profile(Context& context, const Args& args) {
  return as_null(delete_profile(context, args.text("id"), args.optional_text("pin")));
}

Result<std::string> handle_lock_app(Context& context, const Args&) {
  lock_app(context.state);
  return std::string("null");
}

Result<std::string> handle_suggest_profile_color(Context&, const Args&) { return json::quote(suggest_profile_color()); }

Result<std::string> handle_get_profile_color_palette(Context&, const Args&) {
  json::Writer writer(json::Form::Command);
  writer.begin_array();
  for (std::string_view colour : profile_palette) writer.string(colour);
  writer.end_array();
  return writer.take();
}

}  // namespace mvd::commands
