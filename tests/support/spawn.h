#pragma once
// Starting a helper program in a test (the program looked up on PATH, with this process's
// environment), plain or with its standard output on a pipe the test reads.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_support {

// The helper's process id, or -1 when it could not be started.
inline pid_t spawn(std::vector<std::string> args,
                   const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

struct Spawned {
    pid_t pid = -1;  // -1 when it could not be started
    int output = -1; // the read end of its standard output; the caller closes it
};

// With `quiet`, its standard error goes to /dev/null.
inline Spawned spawn_reading_output(std::vector<std::string> args, bool quiet = false) {
    Spawned spawned;
    int fds[2];
    if (::pipe(fds) != 0) return spawned;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    spawned.pid = spawn(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    spawned.output = fds[0];
    return spawned;
}

} // namespace test_support
