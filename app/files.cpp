#include "app/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

std::string os_error() {
    return std::strerror(errno);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing can report a late write error, so it is checked where it matters.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

} // namespace

platform::Result<std::string> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return platform::make_error(os_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return platform::make_error(os_error());
    if (S_ISDIR(info.st_mode)) return platform::make_error("is a folder");
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::make_error(os_error());
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

platform::Result<void> replace_file(const std::filesystem::path& path,
                                    const std::filesystem::path& temporary,
                                    std::string_view bytes) {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return platform::make_error(os_error());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return platform::make_error(n < 0 ? os_error() : "nothing written");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must be on the disk before the rename makes it the file: otherwise a crash
    // could leave the new name pointing at a file that is empty or cut short.
    if (::fsync(fd.get()) != 0) return platform::make_error(os_error());
    if (!fd.close()) return platform::make_error(os_error());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return platform::make_error(os_error());
    return {};
}

} // namespace app
