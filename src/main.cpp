// Strovant: the desktop program (a window with the page and a tray icon), or headless with --headless or
// without a display.
#include "shell/app.hpp"

int main(int argc, char** argv) { return strovant::shell::run_app(argc, argv, strovant::shell::embedded_assets()); }
