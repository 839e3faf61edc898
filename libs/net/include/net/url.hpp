// Absolute URLs, parsed and rebuilt by libcurl's URL parser, so that what a client checks is exactly
// what the transfer will use.
//
// A `Url` is a value: copy it freely; distinct objects may be used from different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace strovant::net {

class Url {
 public:
  // An absolute URL with a scheme and a host; none for anything else (relative, blank, spaces, bad port).
  static std::optional<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string scheme() const;              // lower case, "https"
  std::string host() const;                // "127.0.0.1", "[::1]" for an IPv6 literal
  std::optional<uint16_t> port() const;    // only when written in the URL
  std::string path() const;                // "/" at least
  std::optional<std::string> query() const;  // without the "?"
  std::optional<std::string> fragment() const;  // without the "#"
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;

  // Each returns false when the URL cannot take the value (the URL is then unchanged).
  bool set_scheme(std::string_view scheme);
  bool set_host(std::string_view host);
  // None removes an explicit port, leaving the scheme's default.
  bool set_port(std::optional<uint16_t> port);

  // The URL with its path replaced by the absolute `path` and no query or fragment; scheme, user, host and
  // port stay. None when `path` is not an absolute path ("/v1/ai/chat").
  std::optional<Url> with_path(std::string_view path) const;

  std::string to_string() const;
  // "scheme://host[:port]": the part of a URL that is safe to put in a log line (no user, password,
  // path or query, any of which may carry a token).
  std::string origin() const;

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Whether a host names this machine's loopback interface: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// application/x-www-form-urlencoded serialisation of name/value pairs, in order, as browsers write it:
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte of the UTF-8 text is
// "%XX" with upper-case hexadecimal digits.
std::string form_urlencoded(std::span<const std::pair<std::string_view, std::string_view>> pairs);

}  // namespace strovant::net
