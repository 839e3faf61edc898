// Installing a verified update on Linux: the package is the new program file itself, and it replaces the
// running program's executable atomically.
//
// Only a copy that the packaging step marked as an installed bundle may update itself: the step writes
// the kind into a fixed marker inside the executable (scripts/mark-package-kind.sh). A development
// build keeps "none"; a copy installed by the system's package manager ("deb") is that manager's to
// update. Any other marker text counts as none.
//
// Installation writes the package to a private temporary file in the executable's own directory (the
// same file system, so the rename is atomic), flushes it to disk, renames it over the executable and
// flushes the directory. The running program keeps its old image; the new one starts next time. A
// failure before the rename removes the temporary file and leaves the executable untouched.
//
// Thread contract: stateless; `install_package` blocks on disk writes, so call it off any loop thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace strovant::updater {

enum class PackageKind : uint8_t { none, bundle, deb };

// "linux-bundle", "deb"; anything else is none.
PackageKind package_kind_from_marker(std::string_view text);
// The kind marked into this executable.
PackageKind running_package_kind();
// Only an installed bundle updates itself.
inline bool may_self_update(PackageKind kind) { return kind == PackageKind::bundle; }

// The file of the running executable (already replaced files are named by their path as it stands).
std::expected<std::filesystem::path, std::string> running_executable();

std::expected<void, std::string> install_package(const std::filesystem::path& target, std::string_view package);

}  // namespace strovant::updater
