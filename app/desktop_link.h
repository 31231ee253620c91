#pragma once
// What the key bridge and the panel's commands need of the desktop framework: events to the
// page, the tray icon's tooltip, hiding the panel window, exit and restart, and start at
// login. The program hands over the framework's application handle behind this interface
// (app/framework_link.h); tests without a desktop session, ThreadSanitizer's among them, hand
// over a recording one. Every operation may be called from any thread.

#include "platform/result.h"

#include <atomic>
#include <memory>
#include <string_view>

namespace app {

class DesktopLink {
  public:
    virtual ~DesktopLink() = default;

    // Delivers the event with its JSON payload to the page; a failure is dropped.
    virtual void emit(std::string_view event, std::string_view json_payload) const = 0;
    // Sets the tooltip of the tray icon "main" on the main thread to "Tinklet is on" or
    // "Tinklet is off", for the playing flag as it reads when the tooltip is set, and waits
    // until that is done; nothing without the icon, and every failure is dropped.
    virtual void set_tray_tooltip(const std::atomic<bool>& enabled) const = 0;
    // Hides the panel window and marks it hidden.
    virtual void hide_panel() const = 0;
    // Asks for the end of the run with the code.
    virtual void exit(int code) const = 0;
    // Starts the program anew in place of this process.
    virtual void restart() const = 0;
    // Registers (true) or removes (false) start at login.
    virtual platform::Result<void> set_autostart(bool on) const = 0;
    // Whether start at login is registered.
    virtual platform::Result<bool> autostart_enabled() const = 0;
};

using DesktopLinkPtr = std::shared_ptr<const DesktopLink>;

} // namespace app
