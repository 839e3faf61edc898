/*
 * Builds a store of web files, either by decompressing embedded Brotli assets or from plain
 * in-memory contents, and looks them up by path. The content type is settled from the path's
 * ending when an entry is made, not per request. Lookups return a pointer into the store, so it
 * must not outlive the store.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace strovant::shell {

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& e : kTypes) {
    if (path.ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

std::expected<AssetStore, std::string> AssetStore::decode(std::span<const EmbeddedAsset> table) {
  AssetStore store;
  for (const EmbeddedAsset& a : table) {
    std::string bytes(a.size, '\0');
    size_t decoded = a.size;
    const auto result =
        BrotliDecoderDecompress(a.brotli.size(), reinterpret_cast<const uint8_t*>(a.brotli.data()), &decoded,
                                reinterpret_cast<uint8_t*>(bytes.data()));
    // The output buffer is exactly the announced size, so a longer asset fails in the decoder and
    // a shorter one is caught by the size comparison.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != a.size) {
      return std::unexpected(fmt::format("embedded asset {} does not decode", a.path));
    }
    store.files_.emplace(std::string(a.path),
                         File{std::string(content_type_for(a.path)), std::move(bytes), a.brotli});
  }
  return store;
}

AssetStore AssetStore::from_files(std::map<std::string, std::string> files) {
  AssetStore store;
  for (auto& [path, bytes] : files) {
    // The compressed form stays empty here, which makes the bridge send these files as plain
    // bytes.
    store.files_.emplace(path, File{std::string(content_type_for(path)), std::move(bytes), {}});
  }
  return store;
}

const AssetStore::File* AssetStore::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace strovant::shell
