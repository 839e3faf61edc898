#include "curl_global.hpp"

#include <curl/curl.h>

namespace strovant::net {

bool ensure_curl_global() {
  // A function-local static is initialised exactly once, even with racing first callers. Never cleaned
  // up: transfers may still be finishing on other threads while the process exits.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace strovant::net
