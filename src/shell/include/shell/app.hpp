// The program: start-up, set-up and the event loop, with a window or headless.
//
//   strovant [--headless]
//
// Headless also when there is no display. Exit codes: 0 after a quit request, 101 when set-up fails
// ("Failed to setup app: error encountered during setup hook: " and the error), 1 when another instance
// holds the data directory, 2 for a refused test seam.
#pragma once

#include <span>

#include "shell/assets.hpp"

namespace strovant::shell {

int run_app(int argc, char** argv, std::span<const EmbeddedAsset> assets);

}  // namespace strovant::shell
