#pragma once
// The processes that a process started and that still run, read from /proc: for tests and
// benchmarks that look at the helper processes a program has (the web view's).

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The children of `parent` whose command name begins with `name_prefix`, leaving out those that
// have ended and wait to be reaped (zombies). Throws std::filesystem::filesystem_error when
// /proc cannot be read, so that a test counting none cannot pass by not looking.
inline std::vector<pid_t> child_processes(pid_t parent, std::string_view name_prefix = {}) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (command) state parent ...": the command may hold spaces and parentheses.
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent_of = 0;
        rest >> state >> parent_of;
        const std::string_view command(stat.data() + open + 1, close - open - 1);
        if (parent_of == parent && state != "Z" &&
            command.substr(0, name_prefix.size()) == name_prefix)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

} // namespace test_support
