#pragma once
// Which windows' pages listen to which events. Pages register through "plugin:event|listen";
// the registry only decides which windows an event is sent to, the page's script keeps the
// handlers themselves. Safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::detail {

class EventRegistry {
  public:
    // Event names: letters, digits, '-', '/', ':' and '_', at least one.
    static bool valid_name(std::string_view name) noexcept;

    void listen(std::string_view window_label, std::string_view event, std::int64_t id);
    void unlisten(std::string_view window_label, std::string_view event, std::int64_t id);
    // The window's page went away (navigation or close): its listeners with it.
    void forget_window(std::string_view window_label);
    // The labels of the windows with at least one listener of the event.
    std::vector<std::string> listening_windows(std::string_view event) const;

  private:
    struct Listener {
        std::string window_label;
        std::string event;
        std::int64_t id;
    };
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
};

// The script that hands an event to the page's listeners; the payload must be a JSON text.
std::string delivery_script(std::string_view event, std::string_view json_payload);

} // namespace platform::desktop::detail
