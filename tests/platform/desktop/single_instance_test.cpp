// The one-instance guard with real processes: a first instance that listens, later launches
// that hand over and end, a peer running as another user, a crashed instance's socket.
#include "platform/desktop/single_instance.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::desktop::instance_paths;

namespace {

constexpr const char* ID = "app.tinklet.guardtest";

// One run of the probe program, its output read line by line.
class Probe {
  public:
    Probe(const fs::path& runtime, const fs::path& cwd, const std::vector<std::string>& args,
          std::vector<std::string> wrapper = {}, const std::string& startup_id = "") {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
        if (startup_id.empty())
            g_subprocess_launcher_unsetenv(launcher, "DESKTOP_STARTUP_ID");
        else
            g_subprocess_launcher_setenv(launcher, "DESKTOP_STARTUP_ID", startup_id.c_str(), TRUE);
        g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
        std::vector<std::string> all = std::move(wrapper);
        all.push_back(SINGLE_INSTANCE_PROBE);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const gchar*> argv;
        for (const auto& a : all)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (process_ == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    }
    ~Probe() {
        if (process_ == nullptr) return;
        g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(out_);
        g_object_unref(process_);
    }

    // The next line, or nothing at the end of the output.
    std::optional<std::string> line() {
        if (out_ == nullptr) return std::nullopt;
        gsize length = 0;
        gchar* text = g_data_input_stream_read_line(out_, &length, nullptr, nullptr);
        if (text == nullptr) return std::nullopt;
        std::string result(text, length);
        g_free(text);
        return result;
    }
    // The exit status after the process ended.
    int exit_status() {
        g_subprocess_wait(process_, nullptr, nullptr);
        return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
    }
    void crash() {
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
    }
    // A hand-over as the first instance printed it: the folder, then the arguments.
    std::vector<std::string> received() {
        std::vector<std::string> fields;
        for (auto text = line(); text && *text != "end"; text = line()) {
            auto at = text->find('=');
            gchar* value = g_strcompress(text->substr(at + 1).c_str());
            fields.emplace_back(value);
            g_free(value);
        }
        return fields;
    }

  private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("guard-test-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        g_free(dir);
        runtime_ = root_ / "runtime";
        work_ = root_ / "work dir";
        fs::create_directories(runtime_);
        fs::create_directories(work_);
        fs::permissions(runtime_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string socket() const { return (runtime_ / (std::string(ID) + ".sock")).string(); }
    sockaddr_un socket_address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket().c_str());
        return address;
    }
    // Claims the guard in this process; what later launches hand over goes to `received_`.
    std::unique_ptr<platform::desktop::SingleInstance> claim_here() {
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        auto claim = platform::desktop::SingleInstance::claim(
            ID, {{"first"}, "", ""}, [this](platform::desktop::SecondLaunch launch) {
                received_ = std::move(launch.arguments);
            });
        if (!claim) {
            ADD_FAILURE() << claim.error();
            return nullptr;
        }
        return std::move(claim->guard);
    }
    std::unique_ptr<Probe> start_first() {
        auto first =
            std::make_unique<Probe>(runtime_, root_, std::vector<std::string>{"claim", ID});
        EXPECT_EQ(first->line(), "first");
        return first;
    }

    fs::path root_, runtime_, work_;
    std::vector<std::string> received_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndFolderAndExitsZero) {
    auto first = start_first();
    const std::vector<std::string> extra = {"--autostart", "two words", "", "line\nbreak", "ü"};
    // Launched from a terminal, and by a launcher that gives a startup notification id.
    for (std::string startup_id : {"", "launcher-42_TIME1234"}) {
        SCOPED_TRACE(startup_id);
        std::vector<std::string> args = {"claim", ID};
        args.insert(args.end(), extra.begin(), extra.end());
        Probe second(runtime_, work_, args, {}, startup_id);
        EXPECT_EQ(second.line(), "second handed_over=1");
        EXPECT_EQ(second.exit_status(), 0);

        std::vector<std::string> expected = {work_.string()};
        if (!startup_id.empty()) expected.push_back(startup_id);
        expected.push_back(SINGLE_INSTANCE_PROBE);
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(first->received(), expected);
    }
}

TEST_F(SingleInstanceTest, SecondLaunchEndsWithZeroWhenTheHandOverFails) {
    // The lock is held but nobody listens: about one second of attempts, then the end.
    auto paths = instance_paths(ID);
    ASSERT_TRUE(paths.ok());
    std::string lock_file = (runtime_ / (std::string(ID) + ".lock")).string();
    int lock = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    auto started = std::chrono::steady_clock::now();
    {
        Probe second(runtime_, work_, {"claim", ID});
        EXPECT_EQ(second.line(), "second handed_over=0");
        EXPECT_EQ(second.exit_status(), 0);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    // Someone listens but never answers: the launch gives up after its time limit.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket().c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    {
        Probe second(runtime_, work_, {"claim", ID});
        EXPECT_EQ(second.line(), "second handed_over=0");
        EXPECT_EQ(second.exit_status(), 0);
    }
    close(listener);
    close(lock);
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (!g_find_program_in_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    // Let the other user reach the socket at all, so that only the guard's check stands.
    fs::permissions(runtime_,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto first = start_first();
    chmod(socket().c_str(), 0777);
    {
        Probe stranger(runtime_, "/", {"send", socket(), "from-stranger"},
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        // Closed on it before or after it sent its message: either way a refusal.
        EXPECT_EQ(stranger.line(), "the running instance refused the hand-over");
        EXPECT_EQ(stranger.exit_status(), 3);
    }
    // The refused peer delivered nothing: the next hand-over is the first one received.
    Probe same_user(runtime_, work_, {"send", socket(), "from-owner"});
    EXPECT_EQ(same_user.exit_status(), 0);
    EXPECT_EQ(first->received(), (std::vector<std::string>{work_.string(), "from-owner"}));
}

TEST_F(SingleInstanceTest, CrashedInstancesSocketIsReplaced) {
    auto crashed = start_first();
    crashed->crash();
    ASSERT_TRUE(fs::is_socket(socket())); // left behind

    auto first = start_first();
    Probe second(runtime_, work_, {"claim", ID, "again"});
    EXPECT_EQ(second.line(), "second handed_over=1");
    EXPECT_EQ(first->received().back(), "again");
}

TEST_F(SingleInstanceTest, SecondLaunchOfTheApplicationEndsBeforeSetup) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the application needs an X display";
    Probe first(runtime_, root_, {"app", ID});
    ASSERT_EQ(first.line(), "setup");
    {
        Probe second(runtime_, work_, {"app", ID, "--autostart"}, {}, "launcher-7_TIME99");
        EXPECT_EQ(second.line(), std::nullopt); // no setup, nothing at all
        EXPECT_EQ(second.exit_status(), 0);
    }
    EXPECT_EQ(first.line(), "main-thread=1");
    // The window shown for the launch may take the focus with the launcher's time.
    EXPECT_EQ(first.line(), "display-startup-id=launcher-7_TIME99");
    EXPECT_EQ(first.received(), (std::vector<std::string>{work_.string(), SINGLE_INSTANCE_PROBE,
                                                          "app", ID, "--autostart"}));
}

TEST_F(SingleInstanceTest, OutOfDescriptorsTheGuardRestsAndTakesTheHandOverLater) {
    const auto guard = claim_here();
    ASSERT_TRUE(guard);

    // No descriptor left for accepting: the connection waits in the backlog. The probe is
    // started first, so it is not limited.
    auto second = std::make_unique<Probe>(runtime_, work_,
                                          std::vector<std::string>{"send", socket(), "late"});
    rlimit limits{};
    getrlimit(RLIMIT_NOFILE, &limits);
    {
        int lowest_free = dup(0);
        close(lowest_free);
        rlimit tight = limits;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        setrlimit(RLIMIT_NOFILE, &tight);
        int wakeups = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end) {
            if (g_main_context_iteration(nullptr, FALSE))
                ++wakeups;
            else
                g_usleep(1000);
        }
        setrlimit(RLIMIT_NOFILE, &limits);
        EXPECT_LT(wakeups, 20); // not a loop that spins on the pending connection
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received_.empty() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    EXPECT_EQ(received_, std::vector<std::string>{"late"});
    EXPECT_EQ(second->exit_status(), 0);
}

TEST_F(SingleInstanceTest, ConnectionsThatNeverSendKeepNoDescriptorsForGood) {
    const auto guard = claim_here();
    ASSERT_TRUE(guard);
    auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    auto pump = [](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    };
    // Whether the guard has closed its end of the connection.
    auto closed_by_guard = [](int fd) {
        char byte = 0;
        return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };

    const auto before = open_descriptors();
    sockaddr_un address = socket_address();
    constexpr int IDLE = 200;
    std::vector<int> idle;
    for (int i = 0; i < IDLE; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        idle.push_back(fd);
        pump(std::chrono::milliseconds(2));
    }
    pump(std::chrono::milliseconds(100));
    // Besides the test's own ends, only a few hand-overs stay open.
    EXPECT_LE(open_descriptors() - before - IDLE, 8);
    EXPECT_TRUE(closed_by_guard(idle.front()));

    // A real launch is taken at once, behind them.
    {
        Probe second(runtime_, work_, {"send", socket(), "late"});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (received_.empty() && std::chrono::steady_clock::now() < deadline)
            pump(std::chrono::milliseconds(10));
        EXPECT_EQ(received_, std::vector<std::string>{"late"});
        EXPECT_EQ(second.exit_status(), 0);
    }

    // The last ones are closed after a few seconds.
    EXPECT_FALSE(closed_by_guard(idle.back()));
    pump(std::chrono::seconds(6));
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), closed_by_guard), IDLE);
    for (int fd : idle)
        close(fd);
}

TEST_F(SingleInstanceTest, LaunchThatGaveUpBeforeTheAnswerDoesNotEndTheInstance) {
    const auto guard = claim_here();
    ASSERT_TRUE(guard);

    // A whole hand-over (folder, startup id, one argument), and the connection closed at once:
    // the answer then goes to a closed socket.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = socket_address();
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string message("/\0\0impatient\0", 13);
    ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    close(fd);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received_.empty() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    EXPECT_EQ(received_, std::vector<std::string>{"impatient"});
}

TEST(SingleInstancePaths, UseThePrivateTmpFolderWithoutARuntimeDir) {
    std::string previous = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("XDG_RUNTIME_DIR");
    std::string id = "app.tinklet.pathtest." + std::to_string(getpid());
    std::string folder = "/tmp/" + id + "-" + std::to_string(geteuid());
    auto paths = instance_paths(id);
    ASSERT_TRUE(paths.ok()) << paths.error();
    EXPECT_EQ(paths->folder, folder);
    EXPECT_EQ(paths->lock_file, folder + "/" + id + ".lock");
    EXPECT_EQ(paths->socket, folder + "/" + id + ".sock");
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder others can enter is not taken.
    chmod(folder.c_str(), 0755);
    auto refused = instance_paths(id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "could not use " + folder + ": it is not a private folder of this user");
    rmdir(folder.c_str());

    for (const char* bad : {"", "..", "a/b"})
        EXPECT_FALSE(instance_paths(bad).ok()) << bad;
    if (!previous.empty()) setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

} // namespace
