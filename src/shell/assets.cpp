/*
 * Serves compressed assets from a table by request path. serve_asset turns the path into an
 * ordered list of candidate keys, takes the first one that asset_get can find and decompress, and
 * picks the content type from the key's ending. HTML pages also get a content security policy,
 * built by merging the table's global and per-page hashes into the policy passed in. The table is
 * only read, and each request decompresses its asset anew.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace mvd::shell {

namespace {

// The value 0 to 15 of a hex digit in either case, or -1, which callers test before using the
// result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Replaces each maximal subpart of an ill-formed sequence by one U+FFFD (the Unicode practice that
// every lossy UTF-8 decoder of note follows).
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(in[at]); };
  while (i < in.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Range allowed for the second byte. Some lead bytes narrow it below, to shut out overlong
    // forms, surrogates and code points above U+10FFFF; later bytes use the full 80 to BF.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence and is
    // replaced on its own.
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      unsigned char lo = k == 1 ? low : 0x80;
      unsigned char hi = k == 1 ? high : 0xBF;
      if (j >= in.size() || byte(j) < lo || byte(j) > hi) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(in.substr(i, length));
    } else {
      out += kReplacement;
    }
    // After a break, j is at the offending byte, which is then examined as a new start. For E2 82
    // 41 the first two bytes become one U+FFFD and 41 survives as "A".
    i = j;
  }
  return out;
}

// "/" followed by the path's non-empty components joined by "/"; "\" separates as well.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is flushed like the others. "a//b\c"
  // gives "/a/b/c", since an empty component adds nothing.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) {
        key += '/';
        key.append(path.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  if (key.empty()) key.push_back('/');
  return key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f'))
      ++i;
    std::size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                                text[i] == '\f'))
      ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> asset_get(const AssetTable& table, std::string_view key) {
  // Binary search, so the entries must be sorted by key in ascending string order; otherwise
  // existing keys can be missed.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == table.entries.end() || it->key != key) return std::nullopt;

  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = it->size;
  const std::uint8_t* next_in = it->data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // Each pass drains up to one buffer of output. The whole input is given at the start, so a
  // request for more input means a truncated stream: the loop ends and the entry counts as broken.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  }
  // Trailing bytes after the end of the stream count as a broken entry as well.
  bool good = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // Released before either return below, so a failed decode does not leak the decoder.
  BrotliDecoderDestroyInstance(decoder);
  if (!good) return std::nullopt;
  return out;
}

std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view key) {
  // Global hashes come first, then those of the page whose key matches exactly; a key without page
  // hashes gets just the global ones.
  std::vector<CspHash> hashes(table.global_hashes.begin(), table.global_hashes.end());
  for (const PageHashes& page : table.page_hashes) {
    if (page.key == key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid, otherwise the percent sign is kept as it is: "%41"
    // gives "A", while "%4" and "%zz" stay unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Repaired only after all escapes are decoded, because one character may be spread over several
  // of them, as in "%C3%A9".
  return utf8_lossy(bytes);
}

std::vector<std::string> candidate_keys(std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode_lossy(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Order is priority. "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and at last
  // "/index.html", so an unknown path falls back to the start page. Decoding came first, so an
  // escaped slash separates components too.
  return {key_of(path), key_of(path + ".html"), key_of(path + "/index.html"), key_of("index.html")};
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"},  {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  for (const Type& type : kTypes) {
    // The comparison is case-sensitive, and the leading dot keeps ".mjs" from matching ".js".
    if (ends_with(key, type.extension)) return type.type;
  }
  return "application/octet-stream";
}

std::string csp_with_hashes(std::string_view policy, std::span<const CspHash> hashes) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= policy.size(); ++i) {
    if (i == policy.size() || policy[i] == ';') {
      std::vector<std::string> words = split_whitespace(policy.substr(start, i - start));
      // Skips empty pieces, such as the one after a trailing semicolon.
      if (!words.empty()) {
        Directive directive{words.front(), {words.begin() + 1, words.end()}};
        directives.push_back(std::move(directive));
      }
      start = i + 1;
    }
  }
  for (const CspHash& hash : hashes) {
    std::string_view name = hash.kind == CspHashKind::Script ? "script-src" : "style-src";
    // Picks the first directive of that name, which is the one browsers honour when a name is
    // repeated.
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      directives.push_back({std::string(name), {}});
      // Adding to the vector may move its elements, so the iterator is taken again.
      it = directives.end() - 1;
    }
    // Both checks keep sources unique. With "img-src *" and one script hash H, the result is
    // "img-src *; script-src 'self' H".
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
      it->sources.insert(it->sources.begin(), "'self'");
    }
    if (std::find(it->sources.begin(), it->sources.end(), hash.source) == it->sources.end()) {
      it->sources.emplace_back(hash.source);
    }
  }
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view policy) {
  for (std::string& key : candidate_keys(request_path)) {
    std::optional<std::vector<std::uint8_t>> bytes = asset_get(table, key);
    // A missing key and an entry that fails to decompress are treated alike: the next candidate is
    // tried.
    if (!bytes) continue;
    ServedAsset served;
    served.content_type = std::string(content_type_for(key));
    if (served.content_type == "text/html") {
      served.content_security_policy = csp_with_hashes(policy, asset_csp_hashes(table, key));
    }
    // Moved last, since the content type and the page hashes above still need the key.
    served.key = std::move(key);
    served.bytes = std::move(*bytes);
    return served;
  }
  return std::nullopt;
}

}  // namespace mvd::shell
