#pragma once
// The front-end API scripts that the desktop layer runs in every page of its windows before the
// page's own scripts. They are plain texts, so the application's configuration can carry them
// in its context without linking the toolkit.

#include <string_view>

namespace platform::desktop {

// Defines the global API object: `core.invoke(name, args)` returning a promise,
// `event.listen(name, handler)` and `event.unlisten`.
std::string_view core_api_script() noexcept;

// Adds the read-only `autostart` member (enable, disable, isEnabled) to the API object when
// it exists.
std::string_view autostart_api_script() noexcept;

} // namespace platform::desktop
