#pragma once
// The program's log "tinklet.log" in the data folder: one line per event, the time in
// milliseconds since the Unix epoch, a space and the message. Lines are written whole under
// the log's own mutex and reach the file before log_line returns; errors are dropped. Only
// fixed texts and what the program itself formats are logged, never anything typed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace app {

// The messages that the program logs; a trailing space or ": " means that a number or a cause
// follows.
inline constexpr std::string_view LOG_STARTING = "starting Tinklet 0.1.0 on ";
inline constexpr std::string_view LOG_PLATFORM = "linux";
inline constexpr std::string_view LOG_LOADED = "loaded SoundFont and "; // + count + LOG_PIECES
inline constexpr std::string_view LOG_PIECES = " pieces";
inline constexpr std::string_view LOG_LISTENER_INSTALLED = "keyboard listener installed";
inline constexpr std::string_view LOG_LISTENER_FAILED = "keyboard listener failed: ";
inline constexpr std::string_view LOG_FIRST_KEY = "first key event received";
inline constexpr std::string_view LOG_AUTOSTART_ENABLED = "start at login enabled";
inline constexpr std::string_view LOG_AUTOSTART_FAILED = "could not enable start at login: ";
inline constexpr std::string_view LOG_NEXT_PIECE_FAILED = "could not start next piece: ";
inline constexpr std::string_view LOG_SELFTEST = "selftest: ";
// A housekeeping round that failed, with the reason.
inline constexpr std::string_view LOG_HOUSEKEEPING_FAILED = "housekeeping: ";
inline constexpr std::string_view LOG_EXITING = "exiting";

// A log found larger than this at start is emptied; during a run it grows without limit.
inline constexpr std::uintmax_t LOG_EMPTY_ABOVE = 1'000'000;

// The log's mutex around the file, which may be absent: then every line is dropped.
class LogFile {
  public:
    LogFile() = default;
    // Moving is for start-up only, before any other thread can log.
    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&&) = delete;
    ~LogFile();

    bool is_open() const noexcept { return fd_ >= 0; }

  private:
    friend LogFile open_log(const std::filesystem::path& data_dir);
    friend void log_line(LogFile& log, std::string_view message);
    explicit LogFile(int fd) noexcept : fd_(fd) {}

    std::mutex mutex_;
    int fd_ = -1;
};

std::filesystem::path log_path(const std::filesystem::path& data_dir);

// Opens "tinklet.log" in data_dir for appending, emptied first when it is larger than
// LOG_EMPTY_ABOVE bytes. Never fails: without a file the run goes without a log.
LogFile open_log(const std::filesystem::path& data_dir);

// Writes one whole line. Takes only the log's mutex; callers hold no other lock.
void log_line(LogFile& log, std::string_view message);

// Whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t log_time_ms(std::chrono::system_clock::time_point now) noexcept;

} // namespace app
