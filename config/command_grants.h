#pragma once
// Which of the desktop layer's own commands a page may call: the permission manifests of the
// layer's command groups and of the start-at-login facility, and the grants that come from
// giving window "main" the core default permission set. The grants are resolved when the
// program is compiled (a constant expression over the manifest tables); the program's own
// commands pass without any check.

#include "platform/desktop/context.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Permission {
    std::string identifier;         // "allow-scale-factor"
    std::vector<std::string> allow; // commands it allows: {"scale_factor"}
    std::vector<std::string> deny;  // commands it denies
};

struct PermissionSet {
    std::string identifier;               // "default"
    std::vector<std::string> permissions; // identifiers, local or "<manifest>:<identifier>"
};

struct PermissionManifest {
    std::string key; // "core:window"
    std::map<std::string, Permission, std::less<>> permissions;
    std::optional<PermissionSet> default_set;
};

// Grants hold only for pages served from the embedded files.
enum class ExecutionContext { local };

struct CommandGrant {
    std::string command_key; // "plugin:" + group + "|" + command
    ExecutionContext context = ExecutionContext::local;
    std::vector<std::string> windows;  // labels of the windows that may call it
    std::vector<std::string> webviews; // none here
};

// The one capability of the build: window "main", local pages, the core default set.
inline constexpr std::string_view GRANTED_PERMISSION_SET = "core:default";
inline constexpr std::string_view FRAMEWORK_COMMAND_PREFIX = "plugin:";

// The command keys of the resolved grants, in key order (97 of them).
std::span<const std::string_view> granted_command_keys() noexcept;

// The eleven manifests, by key.
std::map<std::string, PermissionManifest, std::less<>> permission_manifests();

class AccessAuthority final : public platform::desktop::CommandAuthority {
  public:
    AccessAuthority();

    // A framework command ("plugin:...") is allowed when it has a grant whose execution
    // context and window pattern match the call; the program's own commands always pass.
    // Otherwise: "Command " + key + " not allowed by ACL".
    platform::Result<void> check(std::string_view key,
                                 const platform::desktop::CallOrigin& origin) const override;

    const std::map<std::string, PermissionManifest, std::less<>>& manifests() const noexcept {
        return manifests_;
    }
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>&
    allowed_commands() const noexcept {
        return allowed_;
    }
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>&
    denied_commands() const noexcept {
        return denied_;
    }
    bool application_command_check() const noexcept { return false; }

  private:
    std::map<std::string, PermissionManifest, std::less<>> manifests_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
};

} // namespace config
