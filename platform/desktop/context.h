#pragma once
// What the desktop layer builds an application from: one read-only record assembled once,
// before the application is built, and never changed afterwards. The layer only reads it; the
// application's configuration (config/) fills it with its constants, its embedded front-end
// files and its command grants. Every type here is the layer's own vocabulary: the layer knows
// nothing of the application beyond what these records carry.

#include "platform/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

// One window the layer creates when its event loop is ready. Sizes are logical pixels.
struct WindowDefinition {
    std::string label = "main";
    std::string url = "index.html";
    bool create = true;
    std::string title;
    double width = 800.0;
    double height = 600.0;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool center = false;
    bool accept_first_mouse = false;
    bool drag_drop_enabled = true;
};

// The page security settings. `content_security_policy` is sent with every page.
struct SecurityPolicy {
    std::string content_security_policy;
    std::optional<std::string> dev_content_security_policy; // none: the same policy everywhere
    bool allow_policy_changes = true; // the layer may add the table's script hashes
    bool freeze_prototype = false;
    bool local_file_protocol = false;
    bool isolation = false;
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;
    SecurityPolicy security;
    std::string frontend_dist;             // build-time folder of the embedded files
    std::vector<std::string> bundle_icons; // read only when packaging
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageDescription {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// An RGBA image, 4 bytes a pixel, row by row.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The embedded front-end files as the layer reads them.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual void setup() {}
    // The plain bytes of the file at an absolute path ("/index.html"), or nothing.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
    struct Entry {
        std::string_view path;
        std::string_view stored; // the bytes as stored (compressed)
    };
    virtual std::vector<Entry> enumerate() const = 0;
    // Policy source expressions ("'sha256-...'") for scripts the given page may run: the global
    // script hashes followed by the page's own.
    virtual std::vector<std::string> hashes(std::string_view page_path) const = 0;
};

// Where a command call came from, for the grant check of the layer's own commands.
struct CallOrigin {
    std::string window_label;
    bool local_page = false; // served from the layer's own scheme
};

// Decides which of the layer's own commands ("plugin:<group>|<command>") a page may call.
class CommandAuthority {
public:
    virtual ~CommandAuthority() = default;
    // Success, or the refusal text ("Command " + key + " not allowed by ACL").
    virtual Result<void> check(std::string_view key, const CallOrigin& origin) const = 0;
};

struct GeneratedContext {
    AppConfiguration config;
    std::shared_ptr<const AssetSource> assets;
    std::optional<Icon> default_window_icon;
    PackageDescription package;
    std::shared_ptr<const CommandAuthority> authority;
    // Scripts run in every page of the layer's windows before the page's own, in order.
    std::vector<std::string> api_scripts;
};

} // namespace platform::desktop
