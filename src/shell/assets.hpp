#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvd::shell {

// One file of the built page: its key ("/" separated, leading "/") and its Brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
};

enum class CspHashKind { Script, Style };

// A content-security-policy hash source: "'sha256-" + Base64 of the digest + "'".
struct CspHash {
  CspHashKind kind;
  std::string_view source;

  bool operator==(const CspHash&) const = default;
};

struct PageHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// The read-only table of the page's files, written into the program by the build
// (see tools/embed_assets.cpp). Entries are sorted by key.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const CspHash> global_hashes;  // the main script's first
  std::span<const PageHashes> page_hashes;
};

// The table the build embedded into this program.
const AssetTable& embedded_assets();

// The entry's bytes, decompressed into a new buffer; none when the key is unknown (keys compare
// byte for byte) or the stored bytes do not decompress.
std::optional<std::vector<std::uint8_t>> asset_get(const AssetTable& table, std::string_view key);

// The global hashes in order, then the page's own list (none for a key without page hashes).
std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view key);

// Decodes %XX escapes (a "%" not followed by two hex digits stays as it is) and replaces each
// maximal invalid UTF-8 sequence of the result by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The keys tried, in order, for a request path: the path itself, then with ".html", then with
// "/index.html", then "/index.html". "/" and "\" both separate components.
std::vector<std::string> candidate_keys(std::string_view request_path);

// The content type sent for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// The policy with every Script hash added to script-src and every Style hash to style-src; a
// directive that receives hashes gets 'self' first when it lacks it, and is created when missing.
std::string csp_with_hashes(std::string_view policy, std::span<const CspHash> hashes);

struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// Serves a request of the web view: the first candidate key that gets, with its content type and,
// for an HTML page, the policy with the table's hashes. None when nothing is found, not even
// index.html.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view policy);

}  // namespace mvd::shell
