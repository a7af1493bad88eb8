/*
 * Checks the asset table that is built into the program: the shape of the index page, the
 * compressed entries, the script hashes, the resulting policy and the header of the banner image.
 * Script names are read from the table and from index.html, so a rebuild that changes the names
 * needs no edit here. The expected hashes are computed by running openssl and base64 in a shell,
 * independently of the table, so both tools must be installed where the tests run.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace mvd::shell {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A missing key is recorded as a failure and yields an empty string, so the calling test goes on
// and reports its own mismatch too.
std::string entry_text(std::string_view key) {
  std::optional<std::vector<std::uint8_t>> bytes = asset_get(embedded_assets(), key);
  EXPECT_TRUE(bytes) << key;
  return bytes ? text_of(*bytes) : std::string();
}

// The hash source computed by OpenSSL's own command line over the file's bytes.
std::string openssl_hash_source(const std::string& content) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("mvd-hash-" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, which flushes the content to disk before openssl reads
    // it.
    std::ofstream out(file, std::ios::binary);
    out << content;
  }
  // With -binary the digest arrives as 32 raw bytes, which base64 turns into 44 characters, the
  // form a policy hash source uses. Without it the hex text would be encoded instead.
  std::string command = "openssl dgst -sha256 -binary '" + file.string() + "' | base64";
  std::string output;
  // If the pipe cannot be opened the output stays empty, and the resulting 'sha256-' matches no
  // real hash, so the comparison fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  std::filesystem::remove(file);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return "'sha256-" + output + "'";
}

std::string main_script_key() {
  // The match refers to characters inside html, so html must outlive its use; str() copies the
  // name before both are gone. After a failed search the match has no groups and an empty key is
  // returned.
  std::smatch match;
  std::string html = entry_text("/index.html");
  EXPECT_TRUE(std::regex_search(html, match, std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
  return match.size() > 1 ? match[1].str() : std::string();
}

TEST(EmbeddedAssets, IndexPageHasTheFixedShape) {
  std::string html = entry_text("/index.html");
  // Whitespace between tags may vary, but the tags, their order and their attributes may not. The
  // file names need eight characters before the extension, and icase accepts the doctype in either
  // case.
  const std::regex shape(
      R"(^<!doctype html>\s*<html lang="en">\s*<head>\s*<meta charset="UTF-8" />\s*)"
      R"(<meta name="viewport" content="width=device-width, initial-scale=1.0" />\s*)"
      R"(<title>Morvathdeck</title>\s*)"
      R"(<script type="module" crossorigin src="/assets/index-[A-Za-z0-9_-]{8}\.js"></script>\s*)"
      R"(<link rel="stylesheet" crossorigin href="/assets/index-[A-Za-z0-9_-]{8}\.css">\s*</head>\s*)"
      R"(<body style="background:#0B0E14;">\s*<div id="app"></div>\s*</body>\s*</html>\s*$)",
      std::regex::icase);
  EXPECT_TRUE(std::regex_match(html, shape)) << html;
  // No inline script and no style element.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  // Left without a closing bracket so that a style element with attributes is found as well.
  EXPECT_EQ(html.find("<style"), std::string::npos);
}

TEST(EmbeddedAssets, EveryEntryIsStoredCompressedAndGetsBack) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> keys;
  for (const AssetEntry& entry : table.entries) {
    keys.emplace_back(entry.key);
    // Fatal on failure, because the checks that follow dereference the bytes.
    std::optional<std::vector<std::uint8_t>> bytes = asset_get(table, entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_FALSE(bytes->empty()) << entry.key;
    // The stored form is the Brotli stream, never the file itself.
    EXPECT_FALSE(entry.size == bytes->size() && std::equal(bytes->begin(), bytes->end(), entry.data)) << entry.key;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/banner.png"), keys.end());
  // What index.html loads is in the table under exactly that name.
  std::string html = entry_text("/index.html");
  const std::regex reference(R"((?:src|href)="(/assets/[^"]+)\")");
  int references = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), (*it)[1].str()), keys.end()) << (*it)[1].str();
    ++references;
  }
  // One script and one stylesheet. The count also keeps the loop from passing without having found
  // a single reference.
  EXPECT_EQ(references, 2);
}

TEST(EmbeddedAssets, ScriptHashesMatchOpenssl) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> scripts;
  for (const AssetEntry& entry : table.entries) {
    std::string_view key = entry.key;
    // The length test comes first: for a key shorter than three characters the subtraction would
    // wrap around and substr would throw.
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") scripts.emplace_back(key);
  }
  // One hash per script. This has to be fatal, since the loop below indexes the hashes by the
  // number of scripts.
  ASSERT_EQ(table.global_hashes.size(), scripts.size());
  ASSERT_FALSE(scripts.empty());

  // The main script's hash comes first; the others follow in key order.
  std::string main_key = main_script_key();
  // Moves the main script to the front and leaves the others in the table's key order, the order
  // in which the hashes are expected.
  std::erase(scripts, main_key);
  scripts.insert(scripts.begin(), main_key);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(table.global_hashes[i].kind, CspHashKind::Script);
    EXPECT_EQ(std::string(table.global_hashes[i].source), openssl_hash_source(entry_text(scripts[i]))) << scripts[i];
  }

  // The page's own list is empty, so every key gets exactly the global hashes.
  std::vector<CspHash> globals(table.global_hashes.begin(), table.global_hashes.end());
  EXPECT_EQ(asset_csp_hashes(table, "/index.html"), globals);
  EXPECT_EQ(asset_csp_hashes(table, "/banner.png"), globals);
}

TEST(EmbeddedAssets, TheEntryPageIsServedUnderThePolicyWithTheHashes) {
  std::optional<ServedAsset> page = serve_asset(embedded_assets(), "/", config::kContentSecurityPolicy);
  ASSERT_TRUE(page);
  // The configured policy has no script-src, so the expected text is that policy followed by a new
  // directive with the global hashes in table order.
  std::string expected = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
  for (const CspHash& hash : embedded_assets().global_hashes) expected += " " + std::string(hash.source);
  EXPECT_EQ(page->content_security_policy, expected);
  EXPECT_EQ(config::kContentSecurityPolicy.size(), 52u);
}

TEST(EmbeddedAssets, BannerIsA1342By250RgbaPng) {
  std::optional<std::vector<std::uint8_t>> png = asset_get(embedded_assets(), "/banner.png");
  ASSERT_TRUE(png);
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the offsets read below are
  // in range.
  ASSERT_GT(png->size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png->begin()));
  // Reads a big-endian number. The top byte is widened to unsigned before the shift by 24, which
  // could overflow a signed int. For the width, the bytes 00 00 05 3E give 5 * 256 + 62 = 1342.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
  };
  // The chunk's type follows the signature and a 4-byte length, hence offset 12; its data,
  // starting with width and height, begins at 16.
  EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 1342u);
  EXPECT_EQ(be32(20), 250u);
  EXPECT_EQ((*png)[24], 8);   // bits per channel
  EXPECT_EQ((*png)[25], 6);   // RGBA
  EXPECT_EQ((*png)[28], 0);   // not interlaced
}

}  // namespace
}  // namespace mvd::shell
