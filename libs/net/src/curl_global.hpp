// libcurl's process-wide set-up, done once before the first handle is made.
#pragma once

namespace strovant::net {

// Whether libcurl is ready; the set-up runs on the first call only and its answer is kept.
bool ensure_curl_global();

}  // namespace strovant::net
