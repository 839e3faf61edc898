#include "net/gb18030.hpp"

#include <iconv.h>

#include <cerrno>

namespace strovant::net {
namespace {

// One iconv descriptor per thread and direction: opening one loads the converter and is far dearer
// than a conversion of a short reply.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }

  std::optional<std::string> convert(std::string_view in) {
    if (!ok()) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out;
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = 0;
    while (true) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      const size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      used = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) {
        // A positive count means iconv substituted something it could not map exactly.
        if (rc != 0 || src_left != 0) return std::nullopt;
        break;
      }
      if (errno != E2BIG) return std::nullopt;  // EILSEQ: invalid; EINVAL: truncated at the end
      out.resize(out.size() * 2);
    }
    // Flush any pending shift state (none for these encodings, but cheap to be exact).
    while (true) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      const size_t rc = iconv(cd_, nullptr, nullptr, &dst, &dst_left);
      used = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
  }

 private:
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> decode_gb18030(std::string_view bytes) {
  thread_local Converter converter("UTF-8", "GB18030");
  return converter.convert(bytes);
}

std::optional<std::string> encode_gb18030(std::string_view utf8) {
  thread_local Converter converter("GB18030", "UTF-8");
  return converter.convert(utf8);
}

}  // namespace strovant::net
