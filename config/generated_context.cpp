#include "config/generated_context.h"

#include "config/command_grants.h"
#include "config/identity.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace config {

platform::desktop::GeneratedContext build_generated_context(EmbeddedAssetTable assets,
                                                            ContextInputs inputs) {
    platform::desktop::GeneratedContext context;
    context.config = app_configuration();
    auto table = std::make_shared<const EmbeddedAssetTable>(std::move(assets));
    // A missing or undecodable icon leaves the window without one; that is not an error.
    const IconSize size = inputs.large_icon_size ? inputs.large_icon_size() : IconSize{};
    context.default_window_icon = load_window_icon(inputs.icon_images, size);
    auto package = package_description();
    if (!package) throw std::runtime_error(package.error());
    context.package = std::move(package.value());
    context.authority = std::make_shared<const AccessAuthority>();
    context.assets = std::move(table);
    context.api_scripts = std::move(inputs.api_scripts);
    return context;
}

platform::Result<platform::desktop::GeneratedContext>
context_thread_main(EmbeddedAssetTable assets, ContextInputs inputs) noexcept {
    try {
        return build_generated_context(std::move(assets), std::move(inputs));
    } catch (const std::exception& e) {
        return platform::make_error(std::string("could not build the application context: ") +
                                    e.what());
    }
}

} // namespace config
