#include "updater/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

// The marker the packaging step rewrites: the tag, then the kind, NUL-padded to the array's end. The tag
// must occur nowhere else in the executable, so it is spelt only here. Volatile, so that the kind is read
// from the file's bytes at run time and never folded into the code as the development value.
#define STROVANT_PACKAGE_TAG "strovant-package-kind="
extern "C" [[gnu::used]] const volatile char strovant_package_kind_marker[64] = STROVANT_PACKAGE_TAG "none";

namespace strovant::updater {

namespace {

constexpr std::size_t kTagLength = sizeof(STROVANT_PACKAGE_TAG) - 1;

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

// Closes a descriptor on every path out; `release` hands it back for a checked close.
struct Descriptor {
  int fd = -1;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::expected<void, std::string> write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

PackageKind package_kind_from_marker(std::string_view text) {
  if (text == "linux-bundle") return PackageKind::bundle;
  if (text == "deb") return PackageKind::deb;
  return PackageKind::none;
}

PackageKind running_package_kind() {
  std::string kind;
  for (std::size_t i = kTagLength; i < sizeof(strovant_package_kind_marker); ++i) {
    const char c = strovant_package_kind_marker[i];
    if (c == '\0') break;
    kind += c;
  }
  return package_kind_from_marker(kind);
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    return std::unexpected(system_error("cannot read", "/proc/self/exe", n < 0 ? errno : ENAMETOOLONG));
  }
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  // Once the file has been replaced, the link names the old one as "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return std::filesystem::path(path);
}

std::expected<void, std::string> install_package(const std::filesystem::path& target, std::string_view package) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  struct stat current{};
  if (::stat(target.c_str(), &current) != 0) return std::unexpected(system_error("cannot read", target, errno));
  if (!S_ISREG(current.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", target.string()));

  std::string name = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  Descriptor file(::mkostemp(name.data(), O_CLOEXEC));  // created 0600: private until it replaces the target
  const std::filesystem::path temporary = name;
  if (file.fd < 0) return std::unexpected(system_error("cannot create a file in", dir, errno));

  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(message));
  };
  if (auto written = write_all(file.fd, package, temporary); !written) return fail(written.error());
  if (::fchmod(file.fd, current.st_mode & 0777) != 0) return fail(system_error("cannot set the mode of", temporary, errno));
  if (::fsync(file.fd) != 0) return fail(system_error("cannot flush", temporary, errno));
  if (::close(file.release()) != 0) return fail(system_error("cannot close", temporary, errno));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(system_error("cannot replace", target, errno));

  // The rename is durable only once the directory entry is on disk.
  Descriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0 || ::fsync(directory.fd) != 0) {
    return std::unexpected(system_error("cannot flush the directory", dir, errno));
  }
  return {};
}

}  // namespace strovant::updater
