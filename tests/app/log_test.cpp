#include "app/log.h"

#include "tests/app/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

TEST(OpenLog, EmptiesOnlyALogLargerThanTheLimit) {
    struct Case {
        std::optional<std::size_t> size_before; // none: no file
        bool kept;
    };
    for (const Case c : {Case{std::nullopt, false}, Case{0, true}, Case{999'999, true},
                         Case{1'000'000, true}, Case{1'000'001, false}, Case{3'000'000, false}}) {
        TempDir tmp;
        const std::string before(c.size_before.value_or(0), 'x');
        if (c.size_before) write_bytes(log_path(tmp.path()), before);
        LogFile log = open_log(tmp.path());
        ASSERT_TRUE(log.is_open());
        log_line(log, "hello");
        const std::string after = read_bytes(log_path(tmp.path()));
        const std::string expected_prefix = c.kept ? before : "";
        ASSERT_EQ(after.compare(0, expected_prefix.size(), expected_prefix), 0);
        EXPECT_TRUE(
            std::regex_match(after.substr(expected_prefix.size()), std::regex("[0-9]+ hello\n")))
            << c.size_before.value_or(0);
    }
}

TEST(OpenLog, AppendsWithoutLimitDuringARun) {
    TempDir tmp;
    write_bytes(log_path(tmp.path()), std::string(LOG_EMPTY_ABOVE, 'x'));
    LogFile log = open_log(tmp.path());
    for (int i = 0; i < 3; ++i)
        log_line(log, "more");
    EXPECT_GT(std::filesystem::file_size(log_path(tmp.path())), LOG_EMPTY_ABOVE);
}

TEST(OpenLog, AnUnwritableFolderGivesNoLogAndNoFailure) {
    TempDir tmp;
    write_bytes(tmp / "not-a-folder", "x");
    std::vector<std::filesystem::path> unwritable{tmp / "not-a-folder", "/proc/self"};
    if (::geteuid() != 0) { // permissions do not stop root
        std::filesystem::create_directories(tmp / "read-only");
        std::filesystem::permissions(tmp / "read-only", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
        unwritable.push_back(tmp / "read-only");
    }
    for (const auto& dir : unwritable) {
        LogFile log = open_log(dir);
        EXPECT_FALSE(log.is_open()) << dir;
        log_line(log, "dropped");
    }
}

TEST(LogLine, TimeSpaceMessageLineFeed) {
    TempDir tmp;
    LogFile opened = open_log(tmp / "created/on/open");
    LogFile log = std::move(opened); // moved into the application state after start-up
    EXPECT_FALSE(opened.is_open());
    const auto before = log_time_ms(std::chrono::system_clock::now());
    log_line(log, "starting Tinklet 0.1.0 on linux");
    log_line(log, "");
    const auto after = log_time_ms(std::chrono::system_clock::now());

    std::istringstream lines(read_bytes(log_path(tmp / "created/on/open")));
    for (const std::string message : {"starting Tinklet 0.1.0 on linux", ""}) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos);
        EXPECT_EQ(line.substr(space + 1), message);
        const auto time = std::stoull(line.substr(0, space));
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
    }
    EXPECT_TRUE(lines.get() == EOF);
}

// A file size limit for the process while it lives, as a full disk behaves: a write past it
// writes what fits, the next one fails (EFBIG; the signal it raises is ignored meanwhile).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_signal_);
    }

  private:
    rlimit saved_{};
    void (*previous_signal_)(int) = SIG_DFL;
};

TEST(LogLine, ALineThatDoesNotFitIsNotWrittenAtAll) {
    TempDir tmp;
    LogFile log = open_log(tmp.path());
    log_line(log, "first");
    const std::string first = read_bytes(log_path(tmp.path()));
    {
        FileSizeLimit limit(first.size() + 30);
        log_line(log, std::string(60, 'x')); // only part of it fits
        EXPECT_EQ(read_bytes(log_path(tmp.path())), first);
        log_line(log, "next"); // fits in what is left
    }
    log_line(log, "after");
    std::istringstream lines(read_bytes(log_path(tmp.path())));
    std::string line;
    for (const char* message : {"first", "next", "after"}) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(std::regex_match(line, std::regex(std::string("[0-9]{13} ") + message)))
            << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST(LogTime, WholeMillisecondsSinceTheEpochAndZeroBefore) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(log_time_ms(epoch), 0u);
    EXPECT_EQ(log_time_ms(epoch - milliseconds(5)), 0u);
    EXPECT_EQ(log_time_ms(epoch + microseconds(1999)), 1u);
    EXPECT_EQ(log_time_ms(sys_days{year{2026} / 1 / 1} + seconds(1)), 1767225601000u);
}

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
    TempDir tmp;
    LogFile log = open_log(tmp.path());
    constexpr int THREADS = 8, LINES = 400;
    // Long lines make a torn write likely if the lock did not hold across the whole line.
    const std::string padding(300, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < LINES; ++i)
                log_line(log, "t" + std::to_string(t) + " " + std::to_string(i) + padding);
        });
    for (auto& t : threads)
        t.join();

    std::istringstream lines(read_bytes(log_path(tmp.path())));
    std::vector<int> next(THREADS, 0);
    const std::regex shape("[0-9]+ t([0-9]+) ([0-9]+)\\.{300}");
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "each thread's lines in its own order";
        ++count;
    }
    EXPECT_EQ(count, THREADS * LINES);
}

} // namespace
} // namespace app
