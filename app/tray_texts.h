#pragma once
// The tray icon's tooltip texts: the tray sets them when it is built, the playing switch when
// it changes. Kept apart from the tray's code so that the headless command code can use them.

#include <string_view>

namespace app {

inline constexpr std::string_view TOOLTIP_ON = "Tinklet is on";
inline constexpr std::string_view TOOLTIP_OFF = "Tinklet is off";

} // namespace app
