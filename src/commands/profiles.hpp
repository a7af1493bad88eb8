#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "records/registry.hpp"
#include "storage/registry_file.hpp"
#include "text/instant.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// The eight profile colours, in palette order.
inline constexpr std::array<std::string_view, 8> profile_palette = {"#3B82F6", "#10B981", "#8B5CF6", "#F97316",
                                                                    "#EC4899", "#06B6D4", "#F59E0B", "#EF4444"};

// The first palette colour no entry uses (exact text comparison); when all eight are used, the
// colour at (number of entries modulo 8). "#3B82F6" for no entries.
std::string pick_profile_color(const std::vector<ProfileMeta>& entries);

// The first entry in stored order whose id equals `id` exactly, or nullptr.
const ProfileMeta* find_profile_by_id(const std::vector<ProfileMeta>& entries, std::string_view id);
ProfileMeta* find_profile_by_id(std::vector<ProfileMeta>& entries, std::string_view id);

// Stable sort, newest first by the given date-time field; equal instants keep their stored order.
template <class Record>
void sort_by_recent_time(std::vector<Record>& records, text::Instant Record::*field) {
  std::stable_sort(records.begin(), records.end(),
                   [field](const Record& a, const Record& b) { return a.*field > b.*field; });
}

// The command bodies. None of them keeps the registry in memory: each reads profiles.json afresh
// and writes it whole before it answers. A registry that cannot be read is never taken for an
// empty one: each answers "Failed to read the profiles registry: " and the system's text, and
// writes nothing (storage::load_registry).
Result<std::vector<ProfileMeta>> list_profiles();
Result<std::optional<ProfileMeta>> get_active_profile(AppState& state);
// Answers the new profile's entry, as the page takes it.
Result<std::string> create_profile(Context& context, std::string_view name, const std::optional<std::string>& pin,
                                   const std::optional<std::string>& color);
Status rename_profile(Context& context, std::string_view id, std::string_view new_name);
Status set_profile_color(Context& context, std::string_view id, std::string_view color);
Status delete_profile(Context& context, std::string_view id, const std::optional<std::string>& pin);
void lock_app(AppState& state);

// The registry that a new profile joins: a missing or damaged one is first taken from the profile
// folders (and the older layout) as the start takes them (storage::migrate_profiles), so that a
// start whose own repair failed leaves no profile out of the registry that the new profile writes;
// one that cannot be read is an error. One reading of profiles.json decides; `write` tells the
// registry's save what it takes the place of. The caller holds the registry's lock.
Result<ProfilesRegistry> registry_with_every_profile(Context& context, const storage::RegistryLock& lock,
                                                     storage::RegistryWrite& write);
std::string suggest_profile_color();

// The dispatcher's rows: decoded arguments in, command-form JSON out.
Result<std::string> handle_list_profiles(Context& context, const Args& args);
Result<std::string> handle_get_active_profile(Context& context, const Args& args);
Result<std::string> handle_create_profile(Context& context, const Args& args);
Result<std::string> handle_rename_profile(Context& context, const Args& args);
Result<std::string> handle_set_profile_color(Context& context, const Args& args);
Result<std::string> handle_delete_profile(Context& context, const Args& args);
Result<std::string> handle_lock_app(Context& context, const Args& args);
Result<std::string> handle_suggest_profile_color(Context& context, const Args& args);
Result<std::string> handle_get_profile_color_palette(Context& context, const Args& args);

}  // namespace mvd::commands
