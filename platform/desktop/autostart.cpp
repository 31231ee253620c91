// The entry is written as text so that it holds exactly its four lines; the Exec quoting is our
// own because GLib quotes for the shell (single quotes), which the Desktop Entry rules do not
// allow. Reading goes through GKeyFile.
#include "platform/desktop/autostart.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::desktop {

namespace {

constexpr std::string_view ENTRY_GROUP = "Desktop Entry";

std::string system_reason(int error) {
    return std::strerror(error);
}

bool needs_quoting(const std::string& argument) {
    if (argument.empty()) return true;
    constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
    return argument.find_first_of(RESERVED) != std::string::npos;
}

// The Exec rules, then the string-value escapes of the key file around them.
std::string exec_argument(const std::string& argument, bool always_quote) {
    std::string exec_form;
    if (always_quote || needs_quoting(argument)) {
        exec_form += '"';
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') exec_form += '\\';
            exec_form += c;
        }
        exec_form += '"';
    } else {
        exec_form = argument;
    }
    std::string value;
    for (char c : exec_form) {
        switch (c) {
        case '%':
            value += "%%";
            break; // a literal percent sign, not a field code
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string user_config_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return config;
    const char* home = std::getenv("HOME");
    std::string base = (home != nullptr && home[0] == '/') ? home : g_get_home_dir();
    return base + "/.config";
}

Result<std::string> own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return make_error("could not find the program's executable: " + error.message());
    return path.string();
}

Result<void> write_file_atomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return make_error("could not write " + path + ": " + system_reason(errno));
    size_t written = 0;
    int failure = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temp.c_str());
        return make_error("could not write " + path + ": " + system_reason(failure));
    }
    return {};
}

} // namespace

std::string quote_exec_argument(const std::string& argument) {
    return exec_argument(argument, true);
}

Autostart::Autostart(AutostartOptions options) : options_(std::move(options)) {}

std::string Autostart::entry_path() const {
    std::string config = options_.config_dir.empty() ? user_config_dir() : options_.config_dir;
    return config + "/autostart/" + options_.entry_name + ".desktop";
}

Result<std::string> Autostart::entry_text() const {
    std::string executable = options_.executable;
    if (executable.empty()) {
        auto own = own_executable();
        if (!own) return make_error(own.error());
        executable = *own;
    }
    std::string exec = quote_exec_argument(executable);
    for (const auto& argument : options_.arguments)
        exec += ' ' + exec_argument(argument, false);
    return "[Desktop Entry]\nType=Application\nName=" + options_.display_name + "\nExec=" + exec +
           "\n";
}

Result<void> Autostart::enable() const {
    auto text = entry_text();
    if (!text) return make_error(text.error());
    std::string path = entry_path();
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return make_error("could not create " + folder + ": " + system_reason(errno));
    return write_file_atomically(path, *text);
}

Result<void> Autostart::disable() const {
    std::string path = entry_path();
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return make_error("could not remove " + path + ": " + system_reason(errno));
    return {};
}

Result<bool> Autostart::is_enabled() const {
    std::string path = entry_path();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return make_error("could not read " + path + ": " + system_reason(errno));
    }
    std::string contents;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int failure = errno;
            close(fd);
            return make_error("could not read " + path + ": " + system_reason(failure));
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    GError* error = nullptr;
    GKeyFile* file = g_key_file_new();
    bool loaded =
        g_key_file_load_from_data(file, contents.data(), contents.size(), G_KEY_FILE_NONE, &error);
    if (!loaded) {
        std::string reason = error->message;
        g_error_free(error);
        g_key_file_free(file);
        return make_error("could not read " + path + ": " + reason);
    }
    auto flag = [&](const char* key, bool fallback) {
        GError* bad = nullptr;
        gboolean value = g_key_file_get_boolean(file, ENTRY_GROUP.data(), key, &bad);
        if (bad != nullptr) {
            g_error_free(bad);
            return fallback;
        }
        return value != FALSE;
    };
    bool enabled = g_key_file_has_group(file, ENTRY_GROUP.data()) && !flag("Hidden", false) &&
                   flag("X-GNOME-Autostart-enabled", true);
    g_key_file_free(file);
    return enabled;
}

} // namespace platform::desktop
