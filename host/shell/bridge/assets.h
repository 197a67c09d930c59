#pragma once
// The page's files, embedded at build time as Brotli streams, and the answers to the web view's
// requests of the application's own origin.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/csp.h"

namespace qb {

// The generated form (tools/embed-assets.mjs): static data inside the executable.
struct EmbeddedAsset {
  std::string_view key;                   // "/" + path inside the page's build folder
  std::span<const std::uint8_t> brotli;  // one complete stream of the whole file
};

struct EmbeddedPageHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;  // one per `script` element, in document order
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_script_hashes;  // one per script file
  std::span<const EmbeddedPageHashes> page_script_hashes;
};

// The table generated from dist/ for this executable.
const EmbeddedAssets& embedded_page_assets();

// Exact-match, case-sensitive map from key to compressed bytes, with the script hashes of the
// policy. It refers to the compressed bytes without copying them: they must outlive the table (the
// generated ones live as long as the program). Read-only once built, so any thread may use it.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(const EmbeddedAssets& embedded);

  void add(std::string key, std::span<const std::uint8_t> brotli);
  void add_global_script_hash(std::string hash);

  // The whole decompressed file; nothing when the key is absent or its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The global list followed by the page's own list (empty for a key without one).
  std::vector<std::string> script_hashes(std::string_view page_key) const;

  std::vector<std::string> keys() const;

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> assets_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes_;
};

// Decodes one complete Brotli stream; nothing when it is corrupt, truncated or followed by more bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  // The value of the named header, compared case-insensitively; nothing when it is absent.
  std::optional<std::string> header(std::string_view name) const;
};

using AssetDebugLog = std::function<void(const std::string&)>;

// The content type by the key's extension; "application/octet-stream" for one it does not know.
std::string asset_content_type(std::string_view key);

// The answer to a request of the application's own origin. `request_path` may carry a query and a
// fragment. A missing path falls back to path + ".html", path + "/index.html", then the page itself,
// each step reported to `debug_log`. HTML answers carry the policy (when `csp` has directives) plus
// a `script-src` of 'self' and the page's script hashes. Every answer, the 500 one included, allows
// `own_origin` (e.g. "app://localhost").
AssetResponse serve_asset(const AssetTable& table, const std::vector<CspDirective>& csp,
                          std::string_view request_path, std::string_view own_origin,
                          const AssetDebugLog& debug_log = {});

}  // namespace qb
