/*
 * Builds a complete GeneratedContext in memory for one named scenario and collects what the page
 * running in it reports back. The scenario name becomes the fragment of the window's URL, so a
 * single index.html can serve different scenarios. Pages come from a folder read once at
 * construction, and permission for commands from a fixed set. Results travel the other way: one
 * thread puts JSON texts under keys, and a test thread blocks on a condition variable until its
 * key is there. The build has to define TINKLET_SOURCE_DIR, as the folder is found from it.
 */
#pragma once
// A small front end and the pieces of a context for the desktop layer's tests: the files of
// tests/platform/desktop/frontend served as they are, and a command authority that grants a
// fixed list of the layer's commands to the local pages of window "main".

#include "platform/desktop/api_scripts.h"
#include "platform/desktop/app.h"
#include "platform/desktop/context.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace platform::desktop::test_support {

// The files are read once, in the constructor. The const methods afterwards only read the map, so
// they need no lock, and later edits in the folder are not seen.
class FolderAssets final : public AssetSource {
  public:
    // Does not descend into subfolders, so a key is a slash plus the bare file name: index.html is
    // stored as "/index.html". The iterator throws when the folder does not exist.
    explicit FolderAssets(const std::filesystem::path& folder) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            files_["/" + entry.path().filename().string()] = bytes;
        }
    }
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
        // The match is exact, leading slash included. The view is copied into a string because
        // this map's default comparator cannot look up a string_view.
        auto found = files_.find(std::string(path));
        if (found == files_.end()) return std::nullopt;
        return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
    }
    std::vector<Entry> enumerate() const override {
        std::vector<Entry> all;
        for (const auto& [path, bytes] : files_)
            all.push_back({path, bytes});
        return all;
    }
    std::vector<std::string> hashes(std::string_view) const override { return {}; }

  private:
    std::map<std::string, std::string> files_;
};

class ListAuthority final : public CommandAuthority {
  public:
    explicit ListAuthority(std::set<std::string, std::less<>> allowed)
        : allowed_(std::move(allowed)) {}
    Result<void> check(std::string_view key, const CallOrigin& origin) const override {
        // All three conditions must hold, and the same text is given whichever one fails.
        // "plugin:event|listen" is on the list, yet a page in window "other" is still refused it.
        if (allowed_.contains(key) && origin.local_page && origin.window_label == "main") return {};
        return make_error("Command " + std::string(key) + " not allowed by ACL");
    }

  private:
    // The transparent std::less<> lets contains() take the string_view key without building a
    // string.
    std::set<std::string, std::less<>> allowed_;
};

// There is no script-src here, so scripts fall back to default-src 'self': files of the page's own
// origin run, inline scripts do not. Inline styles are allowed explicitly.
inline const char* TEST_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                 "img-src 'self' data:; connect-src ipc: http://ipc.localhost";

// The panel-like window: 388 x 660, frameless, transparent, on top, hidden at start.
inline WindowDefinition test_window(const std::string& scenario) {
    WindowDefinition w;
    // ListAuthority grants commands to this label only; a test that adds a second window has to
    // change the label.
    w.label = "main";
    w.url = "index.html#" + scenario;
    w.title = "Tinklet Test";
    w.width = 388.0;
    w.height = 660.0;
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.resizable = false;
    w.maximizable = false;
    w.minimizable = false;
    w.center = false;
    return w;
}

inline GeneratedContext test_context(const std::string& scenario) {
    GeneratedContext context;
    context.config.product_name = "Tinklet Test";
    context.config.version = "0.1.0";
    context.config.identifier = "app.tinklet.test";
    context.config.windows = {test_window(scenario)};
    context.config.security.content_security_policy = TEST_POLICY;
    context.assets = std::make_shared<FolderAssets>(std::filesystem::path(TINKLET_SOURCE_DIR) /
                                                    "tests/platform/desktop/frontend");
    // "plugin:menu|new" is granted although the program does not provide it, so calling it gets
    // past this check and fails with a different text from a refusal.
    context.authority = std::make_shared<ListAuthority>(std::set<std::string, std::less<>>{
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:app|name", "plugin:window|inner_size", "plugin:window|scale_factor",
        "plugin:menu|new"});
    // The autostart script is loaded while its commands are left off the list above, so a page can
    // make the call and see it refused.
    context.api_scripts = {std::string(core_api_script()), std::string(autostart_api_script())};
    return context;
}

// What the test page reported, by key, as JSON texts. Filled on the command thread.
class Reports {
  public:
    void put(const std::string& key, std::string json) {
        {
            std::lock_guard lock(mutex_);
            values_[key] = std::move(json);
        }
        // Waiters may be waiting for different keys, so all are woken. The lock is already
        // released, which spares them from blocking on it at once.
        changed_.notify_all();
    }
    // Waits (generously) for a key; empty when it never came.
    std::string wait(const std::string& key,
                     std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping too, so a key that was put earlier returns
        // immediately and spurious wakeups do no harm.
        changed_.wait_for(lock, deadline, [&] { return values_.contains(key); });
        auto found = values_.find(key);
        // A JSON text is never empty, so an empty string can only mean the deadline passed.
        return found == values_.end() ? std::string() : found->second;
    }
    std::map<std::string, std::string> all() {
        std::lock_guard lock(mutex_);
        return values_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> values_;
};

} // namespace platform::desktop::test_support
