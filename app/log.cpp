#include "app/log.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace app {

namespace {

// Removes the last `written` bytes that this descriptor appended. The file is opened for
// appending, so its offset stands at the end of what the last write added.
void cut_back(int fd, std::size_t written) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || static_cast<std::uintmax_t>(end) < written) return;
    while (::ftruncate(fd, end - static_cast<off_t>(written)) < 0 && errno == EINTR) {
    }
}

} // namespace

LogFile::LogFile(LogFile&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path log_path(const std::filesystem::path& data_dir) {
    return data_dir / "tinklet.log";
}

LogFile open_log(const std::filesystem::path& data_dir) {
    const auto path = log_path(data_dir);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const auto size = std::filesystem::file_size(path, ec);
    const bool empty_first = !ec && size > LOG_EMPTY_ABOVE;
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (empty_first ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    return fd >= 0 ? LogFile(fd) : LogFile();
}

void log_line(LogFile& log, std::string_view message) {
    std::lock_guard lock(log.mutex_);
    if (log.fd_ < 0) return;
    std::string line = std::to_string(log_time_ms(std::chrono::system_clock::now()));
    line += ' ';
    line += message;
    line += '\n';
    // One write for the line; a short write continues where it stopped. A line goes into the
    // file whole or not at all: when the rest cannot be written (a full disk, a file size
    // limit), the part already written is cut off again, so the next line does not start in
    // the middle of this one.
    std::string_view rest = line;
    std::size_t written = 0;
    while (!rest.empty()) {
        const ssize_t n = ::write(log.fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written > 0) cut_back(log.fd_, written);
            return;
        }
        written += static_cast<std::size_t>(n);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::uint64_t log_time_ms(std::chrono::system_clock::time_point now) noexcept {
    const auto since_epoch = now.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

} // namespace app
