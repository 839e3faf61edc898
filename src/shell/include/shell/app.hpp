// The program: start-up, set-up and the event loop, with a window or headless.
//
//   strovant [--headless]
//
// Headless also when there is no display. Exit codes: 0 after a quit request, 101 when set-up fails
// ("Failed to setup app: error encountered during setup hook: " and the error), 2 for a refused test seam.
// A start on a data directory another instance holds hands over to it (shell/instance.hpp): that one
// shows its window, or issues a launch address that this start prints, and this start ends with 0; with 1
// when the other does not answer.
#pragma once

#include <span>

#include "shell/assets.hpp"

namespace strovant::shell {

int run_app(int argc, char** argv, std::span<const EmbeddedAsset> assets);

}  // namespace strovant::shell
