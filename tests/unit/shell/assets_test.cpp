/*
 * Turns request paths into served assets and checks each stage: a path becomes a list of candidate
 * keys, the first key whose stored bytes decompress is served, and HTML pages also carry a policy
 * extended with the table's hashes. The fixture compresses short texts at run time and assembles a
 * table from them, so these tests do not depend on the page that is built into the program. The
 * policy, percent-decoding and content-type helpers are tested on their own, without a table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace mvd::shell {
namespace {

// The size variable goes in as the capacity of the buffer and comes back as the number of bytes
// written, so the final resize cuts the unused tail off. Without it an entry would carry trailing
// zeros after the Brotli stream.
std::vector<std::uint8_t> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table laid out like the built page, plus entries that exercise the fallbacks.
class AssetTableTest : public ::testing::Test {
 protected:
  // Keys are added in ascending byte order, and "/index.html" has to stay last: one test drops the
  // last entry to get a table without an index page.
  void SetUp() override {
    add("/about.html", "about page");
    add("/assets/index-Ab1-x.js", "main script");
    add("/banner.png", "png bytes");
    // Not Brotli at all: such an entry must behave exactly like a missing key.
    stored_.push_back({0x8b, 0x02, 0x80, 0xff, 0xff, 0xff});
    // Pushed by hand because add() would compress the bytes. Both vectors must still grow
    // together, as the loop below pairs them by index.
    keys_.push_back("/broken.js");
    add("/docs/index.html", "docs page");
    add("/index.html", "<!doctype html>");
    // An entry records the address and size of a buffer owned by stored_, so the entries are made
    // after the last add, and the stored bytes must not change while the table is in use.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], stored_[i].data(), stored_[i].size()});
    }
    // The table views entries_ rather than owning it; growing that vector afterwards would leave
    // the view dangling.
    table_ = {entries_, globals_, pages_};
  }

  void add(std::string key, const std::string& content) {
    keys_.push_back(std::move(key));
    stored_.push_back(brotli(content));
  }

  // Returns the key that was finally served, which shows which fallback won, or nullopt when no
  // candidate could be served. The policy passed here has no influence on the key.
  std::optional<std::string> served_key(std::string_view path) {
    std::optional<ServedAsset> served = serve_asset(table_, path, "default-src 'self'");
    if (!served) return std::nullopt;
    return served->key;
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> stored_;
  std::vector<AssetEntry> entries_;
  const CspHash globals_[2] = {{CspHashKind::Script, "'sha256-MAIN'"}, {CspHashKind::Script, "'sha256-PATH'"}};
  const CspHash page_extra_[1] = {{CspHashKind::Style, "'sha256-STYLE'"}};
  // Covers the two kinds of page list: an empty one, and one that adds a style hash. "/banner.png"
  // has no list here at all.
  const PageHashes pages_[2] = {{"/index.html", {}}, {"/docs/index.html", page_extra_}};
  AssetTable table_;
};

TEST_F(AssetTableTest, RequestPathsResolveThroughEveryFallback) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // The fixture's keys decide how far each path falls. "/docs" misses as "/docs" and "/docs.html"
  // before "/docs/index.html" hits; "/broken.js" is found, fails to decompress, and ends at the
  // index page like an unknown path.
  const Case cases[] = {
      {"", "/index.html"},                           // empty path
      {"/", "/index.html"},                          // root
      {"/index.html", "/index.html"},                // exact key
      {"/index.html/", "/index.html"},               // one trailing slash removed
      {"/about", "/about.html"},                     // path + ".html"
      {"/docs", "/docs/index.html"},                 // path + "/index.html"
      {"/docs/", "/docs/index.html"},                // trailing slash, then "/index.html"
      {"/nothing/here", "/index.html"},              // last resort
      {"/INDEX.HTML", "/index.html"},                // keys compare exactly: found only as the last resort
      {"/BANNER.PNG", "/index.html"},                // ... so a capitalised key is not the PNG
      {"/assets/index%2DAb1%2Dx.js", "/assets/index-Ab1-x.js"},  // percent-decoded before the lookup
      {"%2Fassets%2Findex-Ab1-x.js", "/assets/index-Ab1-x.js"},  // an encoded "/" separates too
      {"/assets\\index-Ab1-x.js", "/assets/index-Ab1-x.js"},     // "\" is a separator
      {"//assets///index-Ab1-x.js", "/assets/index-Ab1-x.js"},   // empty components dropped
      {"/broken.js", "/index.html"},                 // stored bytes that do not decompress
      {"/banner.png", "/banner.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(served_key(c.path), std::optional<std::string>(c.key)) << "path " << c.path;
  }
}

TEST_F(AssetTableTest, CandidatesAreTriedInOrder) {
  EXPECT_EQ(candidate_keys("/about"),
            (std::vector<std::string>{"/about", "/about.html", "/about/index.html", "/index.html"}));
  // The backslash becomes "/", the trailing separator goes and a leading "/" is put in front, so
  // the candidates are built from "/a/b".
  EXPECT_EQ(candidate_keys("a\\b/"), (std::vector<std::string>{"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}));
  EXPECT_EQ(candidate_keys("").front(), "/index.html");
}

TEST_F(AssetTableTest, NothingIsServedWhenEvenIndexIsMissing) {
  // Cuts off "/index.html", the last key added by SetUp, without copying the entries.
  AssetTable without_index{std::span<const AssetEntry>(entries_).first(entries_.size() - 1), globals_, pages_};
  EXPECT_FALSE(serve_asset(without_index, "/nothing", "default-src 'self'"));
  // A missing index page removes the last resort but leaves the earlier candidates working.
  EXPECT_EQ(serve_asset(without_index, "/about", "default-src 'self'")->key, "/about.html");
}

TEST_F(AssetTableTest, GetDecompressesAndIterationKeepsTheStoredBytes) {
  // asset_get looks up one exact key and applies none of the path fallbacks.
  EXPECT_EQ(asset_get(table_, "/about.html"), (std::vector<std::uint8_t>{'a', 'b', 'o', 'u', 't', ' ', 'p', 'a', 'g', 'e'}));
  EXPECT_FALSE(asset_get(table_, "/missing"));
  EXPECT_FALSE(asset_get(table_, "/broken.js"));
  EXPECT_FALSE(asset_get(table_, "about.html"));  // keys carry their leading "/"
  // Iteration also passes the entry that cannot be decompressed; the size seen here is that of the
  // stored bytes, not of the content.
  for (const AssetEntry& entry : table_.entries) {
    EXPECT_NE(entry.size, 0u) << entry.key;
  }
}

TEST_F(AssetTableTest, HtmlPagesCarryThePolicyWithTheTableHashes) {
  // The policy has no script-src, so one is appended at the end, starting with 'self'. The
  // existing style-src stays as it was because the global hashes are script hashes.
  std::optional<ServedAsset> page = serve_asset(table_, "/", "default-src 'self'; style-src 'self' 'unsafe-inline'");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-MAIN' 'sha256-PATH'");

  // Both directives are missing here. They are created in the order of the hashes: the global
  // script ones first, then the page's own style hash.
  std::optional<ServedAsset> docs = serve_asset(table_, "/docs", "default-src 'self'");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-MAIN' 'sha256-PATH'; style-src 'self' 'sha256-STYLE'");

  std::optional<ServedAsset> script = serve_asset(table_, "/assets/index-Ab1-x.js", "default-src 'self'");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->content_security_policy);
}

TEST_F(AssetTableTest, PolicyHashesAreTheGlobalOnesThenThePageOwn) {
  // A page with an empty list and a key with no list get the same result, the global hashes alone.
  EXPECT_EQ(asset_csp_hashes(table_, "/index.html"), (std::vector<CspHash>{globals_[0], globals_[1]}));
  EXPECT_EQ(asset_csp_hashes(table_, "/banner.png"), (std::vector<CspHash>{globals_[0], globals_[1]}));
  EXPECT_EQ(asset_csp_hashes(table_, "/docs/index.html"),
            (std::vector<CspHash>{globals_[0], globals_[1], page_extra_[0]}));
}

TEST(AssetPolicy, HashesJoinTheirDirectives) {
  const CspHash script{CspHashKind::Script, "'sha256-S'"};
  const CspHash style{CspHashKind::Style, "'sha256-T'"};
  struct Case {
    std::string_view policy;
    std::vector<CspHash> hashes;
    std::string_view expected;
  };
  // A hash joins an existing directive in place, otherwise a new directive goes to the end. A
  // directive lacking 'self' gets it in front, a hash already present is not repeated, and stray
  // spaces and empty directives vanish.
  const Case cases[] = {
      {"default-src 'self'; style-src 'self' 'unsafe-inline'", {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"default-src 'self'; style-src 'self' 'unsafe-inline'", {script, style},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-T'; script-src 'self' 'sha256-S'"},
      {"script-src https://cdn.example", {script}, "script-src 'self' https://cdn.example 'sha256-S'"},
      {"script-src 'self' 'sha256-S'", {script}, "script-src 'self' 'sha256-S'"},
      {"  default-src   'self' ;; ", {script}, "default-src 'self'; script-src 'self' 'sha256-S'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csp_with_hashes(c.policy, c.hashes), c.expected) << c.policy;
  }
}

TEST(AssetPaths, PercentDecodingReplacesInvalidUtf8) {
  struct Case {
    std::string_view in, out;
  };
  // One U+FFFD replaces the longest valid start of a sequence. E2 82 is such a start, so it yields
  // one; ED cannot be followed by A0, so ED, A0 and 80 yield one each. The literal "\xBD" "b" is
  // split because the hex escape would otherwise swallow the b.
  const Case cases[] = {
      {"plain", "plain"},
      {"%41%62", "Ab"},
      {"%2d%2D", "--"},
      {"%zz%4%", "%zz%4%"},                 // not an escape: kept as written
      {"%C3%A9", "\xC3\xA9"},               // é
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},  // four-byte sequence
      {"%FF", "\xEF\xBF\xBD"},
      {"a%E2%82b", "a\xEF\xBF\xBD" "b"},                                 // truncated sequence: one U+FFFD
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},             // surrogate: three
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong form
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
  }
}

TEST(AssetPaths, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/banner.png"), "image/png");
  // A name without an extension gets the generic binary type.
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace mvd::shell
