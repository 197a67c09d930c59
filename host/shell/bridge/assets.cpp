#include "bridge/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <new>

#include <brotli/decode.h>

namespace qb {

namespace {

constexpr std::size_t kBrotliBufferBytes = 4096;
constexpr std::string_view kPageKey = "/index.html";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes that are not two hex digits stay as they are.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The request's path as the table knows it, without its leading "/".
std::string normalize_request_path(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

}  // namespace

AssetTable::AssetTable(const EmbeddedAssets& embedded) {
  for (const auto& asset : embedded.assets) add(std::string(asset.key), asset.brotli);
  for (const auto hash : embedded.global_script_hashes) add_global_script_hash(std::string(hash));
  for (const auto& page : embedded.page_script_hashes) {
    auto& list = page_script_hashes_[std::string(page.page_key)];
    for (const auto hash : page.hashes) list.emplace_back(hash);
  }
}

void AssetTable::add(std::string key, std::span<const std::uint8_t> brotli) {
  assets_.insert_or_assign(std::move(key), brotli);
}

void AssetTable::add_global_script_hash(std::string hash) { global_script_hashes_.push_back(std::move(hash)); }

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const auto found = assets_.find(key);
  if (found == assets_.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_key) const {
  std::vector<std::string> hashes = global_script_hashes_;
  if (const auto page = page_script_hashes_.find(page_key); page != page_script_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(assets_.size());
  for (const auto& [key, bytes] : assets_) out.push_back(key);
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();

  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::array<std::uint8_t, kBrotliBufferBytes> chunk{};
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = compressed.data();

  for (;;) {
    if (available_in == 0) {
      // The stream is fed in pieces of at most one buffer.
      next_in = compressed.data() + offset;
      available_in = std::min(kBrotliBufferBytes, compressed.size() - offset);
      offset += available_in;
    }
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0 || offset != compressed.size()) return std::nullopt;  // bytes after the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> AssetResponse::header(std::string_view name) const {
  const auto same = [&](const std::string& candidate) {
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return value;
  }
  return std::nullopt;
}

std::string asset_content_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, const std::vector<CspDirective>& csp,
                          std::string_view request_path, std::string_view own_origin,
                          const AssetDebugLog& debug_log) {
  const std::string path = normalize_request_path(request_path);
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    std::string(kPageKey)};

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(own_origin));

  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string& key = candidates[i];
    auto bytes = table.get(key);
    if (!bytes) {
      if (i + 1 < std::size(candidates) && debug_log) {
        debug_log("Asset `" + key + "` not found; fallback to " + candidates[i + 1]);
      }
      continue;
    }
    response.status = 200;
    response.content_type = asset_content_type(key);
    response.body = std::move(*bytes);
    if (ends_with(key, ".html") && !csp.empty()) {
      std::vector<CspDirective> policy = csp;
      CspDirective script_src{"script-src", {"'self'"}};
      for (auto& hash : table.script_hashes(key)) script_src.sources.push_back(std::move(hash));
      policy.push_back(std::move(script_src));
      response.headers.emplace_back("Content-Security-Policy", format_csp(policy));
    }
    return response;
  }

  response.status = 500;
  response.content_type = "text/plain";
  const std::string text = "asset not found: " + path;
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace qb
