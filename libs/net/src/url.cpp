/*
 * Wraps a libcurl URL handle as a value type with its own copy of the address. Url::parse builds
 * one from text, the getters read single parts through get_part, with_path returns a changed copy,
 * and the setters edit the URL in place. The free functions at the end work on plain text without
 * a handle: one recognises loopback hosts, the other builds form-encoded pairs.
 */
#include "net/url.hpp"

#include <curl/curl.h>

#include <charconv>

#include "curl_global.hpp"

namespace strovant::net {

// Sole owner of one curl handle. Copying is deleted because two owners would free the same handle
// twice.
struct Url::Handle {
  CURLU* u = nullptr;
  explicit Handle(CURLU* h) : u(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { curl_url_cleanup(u); }
};

namespace {

// The text is copied before curl's own buffer goes back through curl_free. A part that is not set
// and a failed read both give nullopt.
std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// This is the set that form encoding leaves alone, not the one for URLs: '*' stays as it is and
// '~' is encoded.
bool is_unreserved_form_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The bytes are read as unsigned so that c >> 4 stays within 0 to 15. Byte 0xE6 becomes "%E6",
  // and a literal '+' becomes "%2B", which keeps it apart from an encoded space.
  for (unsigned char c : text) {
    if (is_unreserved_form_byte(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

}  // namespace

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The handle is duplicated, so a setter called on one copy leaves the other unchanged.
Url::Url(const Url& other) : handle_(std::make_unique<Handle>(curl_url_dup(other.handle_->u))) {}
Url& Url::operator=(const Url& other) {
  if (this != &other) handle_ = std::make_unique<Handle>(curl_url_dup(other.handle_->u));
  return *this;
}
// Defaulted after Handle is defined, because unique_ptr needs the full type to destroy it. A
// moved-from Url has no handle and may only be assigned to or destroyed.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::optional<Url> Url::parse(std::string_view text) {
  if (!ensure_curl_global()) return std::nullopt;
  // curl copies the text; it must be NUL-terminated and free of NULs.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto handle = std::make_unique<Handle>(curl_url());
  if (handle->u == nullptr) return std::nullopt;
  const std::string copy(text);
  // The flag admits schemes that curl cannot transfer, so a caller that needs a certain scheme has
  // to check scheme() itself. Text without a scheme is refused.
  if (curl_url_set(handle->u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto host = get_part(handle->u, CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  return Url(std::move(handle));
}

std::string Url::scheme() const { return get_part(handle_->u, CURLUPART_SCHEME).value_or(""); }
std::string Url::host() const { return get_part(handle_->u, CURLUPART_HOST).value_or(""); }

std::optional<uint16_t> Url::port() const {
  auto text = get_part(handle_->u, CURLUPART_PORT);
  if (!text) return std::nullopt;
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return port;
}

std::string Url::path() const { return get_part(handle_->u, CURLUPART_PATH).value_or("/"); }
std::optional<std::string> Url::query() const { return get_part(handle_->u, CURLUPART_QUERY); }
std::optional<std::string> Url::fragment() const { return get_part(handle_->u, CURLUPART_FRAGMENT); }
std::optional<std::string> Url::user() const { return get_part(handle_->u, CURLUPART_USER); }
std::optional<std::string> Url::password() const { return get_part(handle_->u, CURLUPART_PASSWORD); }

std::optional<Url> Url::with_path(std::string_view path) const {
  // The length 3 is given because the set contains a NUL, where a plain C string would end. A '?'
  // or '#' would begin another part of the URL.
  if (path.empty() || path.front() != '/' || path.find_first_of(std::string_view("?#\0", 3)) != path.npos) {
    return std::nullopt;
  }
  auto handle = std::make_unique<Handle>(curl_url_dup(handle_->u));
  const std::string copy(path);
  // A null value removes a part, so the old query and fragment do not follow the new path. Reading
  // the full URL back confirms that the parts still fit together.
  if (curl_url_set(handle->u, CURLUPART_PATH, copy.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle->u, CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(handle->u, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
      !get_part(handle->u, CURLUPART_URL)) {
    return std::nullopt;
  }
  return Url(std::move(handle));
}

bool Url::set_scheme(std::string_view scheme) {
  if (scheme.empty()) return false;
  const std::string copy(scheme);
  return curl_url_set(handle_->u, CURLUPART_SCHEME, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

bool Url::set_host(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return false;
  // Set on a copy first: a rejected host must leave this URL as it was.
  CURLU* trial = curl_url_dup(handle_->u);
  const std::string copy(host);
  const bool ok = curl_url_set(trial, CURLUPART_HOST, copy.c_str(), 0) == CURLUE_OK &&
                  get_part(trial, CURLUPART_URL).has_value();
  // On success the new Handle takes over trial and the old handle is freed; otherwise trial must
  // be freed here.
  if (ok) {
    handle_ = std::make_unique<Handle>(trial);
  } else {
    curl_url_cleanup(trial);
  }
  return ok;
}

bool Url::set_port(std::optional<uint16_t> port) {
  // Once the port is removed, port() reports none and origin() leaves it out.
  if (!port) return curl_url_set(handle_->u, CURLUPART_PORT, nullptr, 0) == CURLUE_OK;
  if (*port == 0) return false;
  const std::string text = std::to_string(*port);
  return curl_url_set(handle_->u, CURLUPART_PORT, text.c_str(), 0) == CURLUE_OK;
}

std::string Url::to_string() const { return get_part(handle_->u, CURLUPART_URL).value_or(""); }

std::string Url::origin() const {
  std::string out = scheme() + "://" + host();
  if (auto p = port()) out += ":" + std::to_string(*p);
  return out;
}

// Works on the text alone, without a name lookup. Both the bracketed and the bare IPv6 form are
// accepted.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  size_t pos = 0;
  // The "<=" gives a trailing dot one more, empty part, so "127.0.0.1." is refused. Short forms
  // such as "127.1" fail the count of four at the end.
  while (pos <= host.size()) {
    size_t end = host.find('.', pos);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(pos, end - pos);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || p != part.data() + part.size() ||
        value > 255) {
      return false;
    }
    ++parts;
    pos = end + 1;
  }
  return parts == 4;
}

std::string form_urlencoded(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The '=' of the first pair keeps out from being empty, even for an empty name. The pairs q="a
    // b" and n="1&2" give "q=a+b&n=1%262".
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace strovant::net
