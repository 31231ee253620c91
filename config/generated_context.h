#pragma once
// Assembles the record the desktop layer builds the application from: identity, window,
// security policy, embedded files, default window icon, package description, command grants
// and the front-end API scripts. Done once per process, before the application is built.

#include "config/asset_table.h"
#include "config/window_icon.h"
#include "platform/desktop/context.h"
#include "platform/result.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace config {

// What the caller supplies beside the file table: the layer's two API script texts (the core
// API first, then the start-at-login script), the desktop's large-icon size and the icon
// images to take the default window icon from.
struct ContextInputs {
    std::vector<std::string> api_scripts;
    std::function<IconSize()> large_icon_size = [] { return IconSize{}; };
    std::span<const IconImage> icon_images = generated::program_icon_images();
};

// Builds the context from the constants of the build; the table moves into the context.
// Throws std::runtime_error if a constant of the build is invalid (the version text).
platform::desktop::GeneratedContext build_generated_context(EmbeddedAssetTable assets,
                                                            ContextInputs inputs);

// The body of the short-lived context thread: builds the context, or gives the reason it
// could not be built, for the start-up code to report before it ends the process.
platform::Result<platform::desktop::GeneratedContext>
context_thread_main(EmbeddedAssetTable assets, ContextInputs inputs) noexcept;

} // namespace config
