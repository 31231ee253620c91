#pragma once
// The tray icon and its menu. The icon is a StatusNotifierItem on the session bus, with its menu
// served over dbusmenu, while a StatusNotifierWatcher is on the bus; otherwise (or with no bus
// at all) the same icon and menu are shown through an XEmbed status icon. The icon switches
// between the two as the watcher comes and goes.
//
// Icons are built, queried and destroyed on the main thread (the GTK main loop, which must be
// initialised first); the callbacks are called there too, one event at a time. The check mark
// and the tooltip may be set from any thread: off the main thread the change is queued there.

#include "platform/desktop/context.h"
#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// A rectangle on the screen in physical pixels.
struct TrayRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const TrayRect&, const TrayRect&) = default;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    TrayButton button = TrayButton::Left;
    TrayButtonState state = TrayButtonState::Up;
    double x = 0; // the pointer, physical pixels
    double y = 0;
    TrayRect rect; // the icon on the screen
    std::string id;
};

struct TrayMenuEntry {
    enum class Kind { Item, Check, Separator };
    Kind kind = Kind::Item;
    std::string id; // reported when chosen; none for a separator
    std::string text;
    bool enabled = true;
    bool checked = false;

    static TrayMenuEntry item(std::string id, std::string text) {
        return {Kind::Item, std::move(id), std::move(text)};
    }
    static TrayMenuEntry check(std::string id, std::string text, bool checked) {
        return {Kind::Check, std::move(id), std::move(text), true, checked};
    }
    static TrayMenuEntry separator() { return {Kind::Separator, {}, {}}; }
};

struct TrayIconOptions {
    std::string id;             // how the program finds the icon again
    std::string application_id; // the item's stable name towards the tray; empty: `id`
    std::string title;
    std::string tooltip;
    std::optional<Icon> image; // none, or one that is not a valid image: no picture
    std::vector<TrayMenuEntry> menu;
    // A left click is reported as a click with the left button, state up, and the icon's
    // rectangle. The menu opens on the right button only.
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void(const std::string& entry_id)> on_menu_event;
};

class TrayIcon {
  public:
    enum class Shown { Nowhere, StatusNotifier, XEmbed };

    static Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const;
    // Sets the mark of the check entry with that id.
    Result<void> set_checked(const std::string& entry_id, bool checked);
    void set_tooltip(const std::string& tooltip);
    // The icon's rectangle: the status icon's geometry, or the one reported with the last
    // activation of the item; none when it is not known.
    std::optional<TrayRect> rect() const;
    // Where the icon is shown now.
    Shown shown() const;

    struct Impl;

  private:
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The icons an application keeps until it ends, found by id.
class TrayIcons {
  public:
    // Builds the icon; an empty id is replaced by a generated one ("tray-1", ...).
    Result<TrayIcon*> add(TrayIconOptions options);
    TrayIcon* find(const std::string& id) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<TrayIcon>> icons_;
    unsigned generated_ = 0;
};

} // namespace platform::desktop
