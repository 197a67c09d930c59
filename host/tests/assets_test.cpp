// The embedded page: the generator's tables against the fixture's real files, the decoder, the
// request paths and the policy header. Expected hashes are computed here with GLib, independently of
// the generator.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/assets.h"
#include "bridge/csp.h"

namespace qb {
const EmbeddedAssets& fixture_page_assets();
const EmbeddedAssets& edited_page_assets();
}  // namespace qb

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const fs::path kFixturePage = QUILLBOX_FIXTURE_PAGE_DIR;
const fs::path kEditedPage = QUILLBOX_EDITED_PAGE_DIR;
constexpr std::string_view kOrigin = "app://localhost";

Bytes read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string sha256_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

// The inline texts of the fixture's pages, which write each `<script>` without attributes and keep
// no script text inside comments.
std::vector<std::string> inline_scripts(std::string html) {
  for (auto open = html.find("<!--"); open != std::string::npos; open = html.find("<!--", open)) {
    html.erase(open, html.find("-->", open) + 3 - open);
  }
  std::vector<std::string> texts;
  for (auto at = html.find("<script>"); at != std::string::npos; at = html.find("<script>", at)) {
    const auto start = at + std::string_view("<script>").size();
    const auto end = html.find("</script>", start);
    texts.push_back(html.substr(start, end - start));
    at = end;
  }
  return texts;
}

Bytes brotli_compress(const Bytes& input, int quality = 11, int window_bits = 22) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::set<std::string> fixture_keys(const fs::path& root) {
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) keys.insert("/" + fs::relative(entry.path(), root).generic_string());
  }
  return keys;
}

// The sources of each directive of a header value.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_policy(const std::string& header) {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::size_t start = 0;
  while (start <= header.size()) {
    const auto end = std::min(header.find("; ", start), header.size());
    std::vector<std::string> words;
    std::string word;
    for (char c : header.substr(start, end - start)) {
      if (c == ' ') {
        words.push_back(word);
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    words.push_back(word);
    directives.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    start = end + 2;
  }
  return directives;
}

std::vector<std::string> script_src_of(const qb::AssetResponse& response) {
  const auto header = response.header("Content-Security-Policy");
  if (!header) return {};
  for (const auto& [name, sources] : parse_policy(*header)) {
    if (name == "script-src") return sources;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The generator's tables

TEST(EmbeddedAssets, EveryFixtureFileIsOneStreamThatDecompressesToItsBytes) {
  const qb::AssetTable table(qb::fixture_page_assets());
  const auto keys = table.keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), fixture_keys(kFixturePage));

  for (const auto& asset : qb::fixture_page_assets().assets) {
    SCOPED_TRACE(std::string(asset.key));
    const auto bytes = table.get(asset.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, read_file(kFixturePage / std::string(asset.key.substr(1))));
    // Stream header: WBITS 22 is the bit 1 followed by 5 in three bits, low bits first.
    ASSERT_FALSE(asset.brotli.empty());
    EXPECT_EQ(asset.brotli[0] & 0x0F, 0x0B);
  }
}

TEST(EmbeddedAssets, ScriptHashesAreTheDigestsOfTheScriptsInDocumentOrder) {
  const qb::AssetTable table(qb::fixture_page_assets());
  const std::string global = sha256_source(text_of(read_file(kFixturePage / "assets/app.js")));

  const auto index_inline = inline_scripts(text_of(read_file(kFixturePage / "index.html")));
  ASSERT_EQ(index_inline.size(), 1u);  // the commented-out script is no element
  EXPECT_THAT(table.script_hashes("/index.html"),
              ElementsAre(global, sha256_source(index_inline[0]), sha256_source("")));

  const auto guide_inline = inline_scripts(text_of(read_file(kFixturePage / "guide/index.html")));
  ASSERT_EQ(guide_inline.size(), 1u);
  EXPECT_THAT(table.script_hashes("/guide/index.html"), ElementsAre(global, sha256_source(guide_inline[0])));

  EXPECT_THAT(table.script_hashes("/about.html"), ElementsAre(global));
  EXPECT_THAT(table.script_hashes("/assets/app.css"), ElementsAre(global));
}

TEST(EmbeddedAssets, OneCharacterEditOfTheThemeScriptChangesOnlyItsHash) {
  const Bytes original = read_file(kFixturePage / "index.html");
  const Bytes edited = read_file(kEditedPage / "index.html");
  ASSERT_EQ(original.size(), edited.size());
  ASSERT_EQ(std::inner_product(original.begin(), original.end(), edited.begin(), 0, std::plus<>(),
                               std::not_equal_to<>()),
            1);

  const auto before = qb::AssetTable(qb::fixture_page_assets()).script_hashes("/index.html");
  const auto after = qb::AssetTable(qb::edited_page_assets()).script_hashes("/index.html");
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);  // the bundle
  EXPECT_NE(after[1], before[1]);  // the theme script
  EXPECT_EQ(after[1], sha256_source(inline_scripts(text_of(edited)).at(0)));
  EXPECT_EQ(after[2], before[2]);  // the bundle's element
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(BrotliDecompress, WholeStreamsDecodeAndDamagedOnesCountAsAbsent) {
  // Random bytes do not compress, so both sides cross many 4096-byte buffers.
  Bytes noise(50000);
  std::mt19937 random(7);
  std::generate(noise.begin(), noise.end(), [&] { return static_cast<std::uint8_t>(random()); });
  const Bytes text = bytes_of(std::string(100000, 'q'));
  const Bytes empty;

  const Bytes noise_stream = brotli_compress(noise);
  ASSERT_GT(noise_stream.size(), 3 * 4096u);
  Bytes truncated(noise_stream.begin(), noise_stream.end() - 1);
  Bytes trailing = brotli_compress(text);
  trailing.push_back(0);
  Bytes flipped = noise_stream;
  flipped[0] ^= 0xFF;

  EXPECT_EQ(qb::brotli_decompress(noise_stream), noise);
  EXPECT_EQ(qb::brotli_decompress(brotli_compress(text)), text);
  EXPECT_EQ(qb::brotli_decompress(brotli_compress(empty)), empty);

  const struct {
    const char* name;
    Bytes stream;
  } damaged[] = {
      {"truncated", truncated},
      {"trailing byte", trailing},
      {"bad header", flipped},
      {"no bytes", {}},
      {"plain text", bytes_of("not brotli at all, just text")},
  };
  for (const auto& c : damaged) EXPECT_FALSE(qb::brotli_decompress(c.stream).has_value()) << c.name;
}

TEST(AssetTable, LookupIsExactAndACorruptStreamIsAbsent) {
  static const Bytes garbage = bytes_of("garbage");
  qb::AssetTable table(qb::fixture_page_assets());
  table.add("/broken.css", garbage);

  EXPECT_TRUE(table.get("/index.html").has_value());
  EXPECT_FALSE(table.get("/INDEX.html").has_value());
  EXPECT_FALSE(table.get("index.html").has_value());
  EXPECT_FALSE(table.get("/index.html/").has_value());
  EXPECT_FALSE(table.get("/broken.css").has_value());
}

// ---------------------------------------------------------------------------------------------
// Answering requests

TEST(ServeAsset, PathsResolveThroughTheFallbacks) {
  const qb::AssetTable table(qb::fixture_page_assets());
  const auto csp = qb::build_csp_directives();

  const struct {
    const char* request;
    const char* key;  // the entry that answers
    const char* content_type;
    std::vector<std::string> missing;  // each fallback's missing key, in order
  } cases[] = {
      {"/index.html", "/index.html", "text/html", {}},
      {"", "/index.html", "text/html", {}},
      {"/", "/index.html", "text/html", {}},
      {"/assets/app.css", "/assets/app.css", "text/css", {}},
      {"/assets/app.js", "/assets/app.js", "text/javascript", {}},
      {"/assets/app.js.map", "/assets/app.js.map", "application/json", {}},
      {"/assets/app.css?v=2#top", "/assets/app.css", "text/css", {}},
      {"/assets/app.js#frag?not-a-query", "/assets/app.js", "text/javascript", {}},
      {"/assets/app%2Ecss", "/assets/app.css", "text/css", {}},
      {"/about.html", "/about.html", "text/html", {}},
      {"/about", "/about.html", "text/html", {"/about"}},
      {"/about/", "/about.html", "text/html", {"/about"}},
      {"/guide", "/guide/index.html", "text/html", {"/guide", "/guide.html"}},
      {"/guide/?tab=1", "/guide/index.html", "text/html", {"/guide", "/guide.html"}},
      {"/settings", "/index.html", "text/html", {"/settings", "/settings.html", "/settings/index.html"}},
      {"/Index.html", "/index.html", "text/html", {"/Index.html", "/Index.html.html", "/Index.html/index.html"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> logged;
    const auto response =
        qb::serve_asset(table, csp, c.request, kOrigin, [&](const std::string& line) { logged.push_back(line); });

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, read_file(kFixturePage / std::string(c.key).substr(1)));
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), std::string(kOrigin));
    EXPECT_EQ(response.header("Content-Security-Policy").has_value(), std::string_view(c.key).ends_with(".html"));

    ASSERT_EQ(logged.size(), c.missing.size());
    for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_THAT(logged[i], HasSubstr("`" + c.missing[i] + "`"));
  }
}

TEST(ServeAsset, WithoutThePageTheAnswerIs500) {
  const auto csp = qb::build_csp_directives();
  static const Bytes garbage = bytes_of("garbage");
  qb::AssetTable without_page;
  qb::AssetTable corrupt_page;
  for (const auto& asset : qb::fixture_page_assets().assets) {
    if (asset.key == "/index.html") {
      corrupt_page.add(std::string(asset.key), garbage);
    } else {
      without_page.add(std::string(asset.key), asset.brotli);
      corrupt_page.add(std::string(asset.key), asset.brotli);
    }
  }

  const struct {
    const char* request;
    const char* body;
  } cases[] = {
      {"/settings?x=1#y", "asset not found: settings"},
      {"/", "asset not found: index.html"},
      {"/index.html", "asset not found: index.html"},
      {"/a%20b/", "asset not found: a b"},
  };
  for (const auto* table : {&without_page, &corrupt_page}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.request);
      const auto response = qb::serve_asset(*table, csp, c.request, kOrigin);
      EXPECT_EQ(response.status, 500);
      EXPECT_EQ(response.content_type, "text/plain");
      EXPECT_EQ(text_of(response.body), c.body);
      EXPECT_EQ(response.header("Access-Control-Allow-Origin"), std::string(kOrigin));
      EXPECT_FALSE(response.header("Content-Security-Policy").has_value());
    }
  }

  // The other entries are still served.
  const auto css = qb::serve_asset(without_page, csp, "/assets/app.css", kOrigin);
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, read_file(kFixturePage / "assets/app.css"));
}

TEST(ServeAsset, ACorruptEntryFallsBackToThePage) {
  static const Bytes garbage = bytes_of("garbage");
  qb::AssetTable table(qb::fixture_page_assets());
  table.add("/assets/app.css", garbage);
  const auto response = qb::serve_asset(table, qb::build_csp_directives(), "/assets/app.css", kOrigin);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_EQ(response.body, read_file(kFixturePage / "index.html"));
}

TEST(ServeAsset, ThePolicyIsTheConfiguredOnePlusScriptSrcWithTheHashes) {
  const qb::AssetTable table(qb::fixture_page_assets());
  const auto csp = qb::build_csp_directives();
  const std::string bundle = sha256_source(text_of(read_file(kFixturePage / "assets/app.js")));
  const std::string theme = sha256_source(inline_scripts(text_of(read_file(kFixturePage / "index.html"))).at(0));
  const std::string guide =
      sha256_source(inline_scripts(text_of(read_file(kFixturePage / "guide/index.html"))).at(0));

  const auto page = qb::serve_asset(table, csp, "/", kOrigin);
  const auto header = page.header("Content-Security-Policy");
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, qb::format_csp(csp) + "; script-src 'self' " + bundle + " " + theme + " " + sha256_source(""));

  const auto directives = parse_policy(*header);
  ASSERT_EQ(directives.size(), csp.size() + 1);
  for (std::size_t i = 0; i < csp.size(); ++i) {
    EXPECT_EQ(directives[i].first, csp[i].name);
    EXPECT_EQ(directives[i].second, csp[i].sources);
  }
  EXPECT_THAT(script_src_of(page), ElementsAre("'self'", bundle, theme, sha256_source("")));
  EXPECT_THAT(script_src_of(qb::serve_asset(table, csp, "/guide", kOrigin)), ElementsAre("'self'", bundle, guide));
  EXPECT_THAT(script_src_of(qb::serve_asset(table, csp, "/about", kOrigin)), ElementsAre("'self'", bundle));

  // A configuration without a policy serves the page without one.
  EXPECT_FALSE(qb::serve_asset(table, {}, "/", kOrigin).header("Content-Security-Policy").has_value());
}

// ---------------------------------------------------------------------------------------------
// The configured policy

TEST(CspDirectives, HostsComeFromTheBuildSettings) {
  const std::vector<std::string> local = {
      "http://localhost:1420",  "http://localhost:3000",  "http://localhost:11434",
      "http://localhost:1234",  "http://127.0.0.1:11434", "http://127.0.0.1:1234",
  };
  const auto connect = [&](std::vector<std::string> hosts) {
    std::vector<std::string> sources = {"'self'", "ipc:", "http://ipc.localhost"};
    sources.insert(sources.end(), hosts.begin(), hosts.end());
    sources.insert(sources.end(), local.begin(), local.end());
    return sources;
  };

  const struct {
    const char* name;
    qb::CspHosts hosts;
    std::vector<std::string> connect_src;
  } cases[] = {
      {"release defaults", {"", ""}, connect({"https://quillbox.app", "https://*.supabase.co", "wss://*.supabase.co"})},
      {"blank settings are unset", {" ", "\n"}, connect({"https://quillbox.app", "https://*.supabase.co", "wss://*.supabase.co"})},
      {"surrounding blanks dropped",
       {" http://127.0.0.1:4100 ", "\thttp://127.0.0.1:4200\n"},
       connect({"http://127.0.0.1:4100", "http://127.0.0.1:4200", "ws://127.0.0.1:4200"})},
      {"a project of the backend service",
       {"https://quillbox.app/", "https://abcdefgh.supabase.co"},
       connect({"https://quillbox.app", "https://*.supabase.co", "wss://*.supabase.co"})},
      {"website path and case dropped",
       {"HTTPS://Quillbox.App/en/pricing?x#y", "https://*.supabase.co/"},
       connect({"https://quillbox.app", "https://*.supabase.co", "wss://*.supabase.co"})},
      {"loopback stand-ins",
       {"http://127.0.0.1:4100", "http://127.0.0.1:4200/"},
       connect({"http://127.0.0.1:4100", "http://127.0.0.1:4200", "ws://127.0.0.1:4200"})},
      {"one stand-in for both",
       {"http://localhost:4100", "http://localhost:4100"},
       connect({"http://localhost:4100", "ws://localhost:4100"})},
      {"backend with a port and no subdomain",
       {"https://example.org:8443", "https://example.org:8443"},
       connect({"https://example.org:8443", "wss://example.org:8443"})},
      {"plain http off loopback names nothing",
       {"http://quillbox.app", "http://abc.supabase.co"},
       connect({})},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto directives = qb::csp_directives(c.hosts);
    ASSERT_EQ(directives.size(), 3u);
    EXPECT_EQ(directives[0].name, "default-src");
    EXPECT_THAT(directives[0].sources, ElementsAre("'self'"));
    EXPECT_EQ(directives[1].name, "connect-src");
    EXPECT_THAT(directives[1].sources, ElementsAreArray(c.connect_src));
    EXPECT_EQ(directives[2].name, "img-src");
    EXPECT_THAT(directives[2].sources, ElementsAre("'self'", "data:", "blob:"));
  }
}

TEST(CspDirectives, FormatSeparatesDirectivesWithSemicolons) {
  EXPECT_EQ(qb::format_csp({{"default-src", {"'self'", "ipc:"}}, {"img-src", {"data:"}}}),
            "default-src 'self' ipc:; img-src data:");
  EXPECT_EQ(qb::format_csp({}), "");
}

}  // namespace
