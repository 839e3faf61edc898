// The page's files, compiled into the program Brotli-compressed (a source generated from the UI build at
// build time) and decompressed once at start. The content-security policy that every HTML response
// carries is here too, exactly as the page relies on it: it allows inline styles (the page sets many
// inline custom properties) and data-URL images, and lets the page connect only to its own origin.
// No hash is added to it: a hash in `style-src` would make browsers ignore 'unsafe-inline'.
//
// An `AssetStore` is immutable once built; const access from any thread is safe.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace strovant::shell {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost";

// One embedded file: its absolute path ("/index.html", "/assets/index-….js"), the Brotli stream of its
// bytes and their decompressed size.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view brotli;
  std::size_t size;
};

// The table the build generated from the UI's output.
std::span<const EmbeddedAsset> embedded_assets();

// "text/html; charset=utf-8" for ".html", and so on by extension; "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view path);

class AssetStore {
 public:
  struct File {
    std::string content_type;
    std::string bytes;
    // The file's Brotli stream as the build embedded it (it lives as long as the program), sent as is to a
    // browser that accepts "br"; empty for plain files.
    std::string_view brotli;
  };

  // Decompresses every asset; a stream that does not decode to its recorded size is an error naming it.
  static std::expected<AssetStore, std::string> decode(std::span<const EmbeddedAsset> table);
  // Plain files, for tests.
  static AssetStore from_files(std::map<std::string, std::string> files);

  // The file at `path`, or null.
  const File* find(std::string_view path) const;
  const std::map<std::string, File, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, File, std::less<>> files_;
};

}  // namespace strovant::shell
