#pragma once
// The application's identity and its one window: constants of the build that the desktop layer
// builds the application from.

#include "platform/desktop/context.h"
#include "platform/result.h"

#include <string_view>
#include <vector>

namespace config {

inline constexpr std::string_view PRODUCT_NAME = "Tinklet";
inline constexpr std::string_view VERSION = "0.1.0";
// The stable name towards the system: joined to the per-user folders, and the name of the
// one-instance guard's lock and socket.
inline constexpr std::string_view IDENTIFIER = "app.tinklet.desktop";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// The build-time folder (relative to config/) whose files are embedded; nothing reads it at
// run time.
inline constexpr std::string_view FRONTEND_DIST = "../ui";
inline constexpr std::string_view PACKAGE_NAME = "tinklet";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Tinklet turns typing into music";

// The panel window: created hidden at start, frameless, transparent, kept on top, fixed size.
platform::desktop::WindowDefinition main_window_definition();

// Icon files of the build's icon folder that only the installer-building step reads.
std::vector<std::string> bundle_icons();

// Product name, version, identifier, the window, the security policy, the front-end folder and
// the bundle icons.
platform::desktop::AppConfiguration app_configuration();

// A semantic version "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (numbers without leading zeros).
platform::Result<platform::desktop::SemanticVersion> parse_semantic_version(std::string_view text);

// Name, version parsed from VERSION, no authors, description and package name. Fails only if
// the version constant does not parse.
platform::Result<platform::desktop::PackageDescription> package_description();

} // namespace config
