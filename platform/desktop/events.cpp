#include "platform/desktop/events.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace platform::desktop::detail {

bool EventRegistry::valid_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

void EventRegistry::listen(std::string_view window_label, std::string_view event, std::int64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.push_back({std::string(window_label), std::string(event), id});
}

void EventRegistry::unlisten(std::string_view window_label, std::string_view event,
                             std::int64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.window_label == window_label && l.event == event && l.id == id;
    });
}

void EventRegistry::forget_window(std::string_view window_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

std::vector<std::string> EventRegistry::listening_windows(std::string_view event) const {
    std::vector<std::string> labels;
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
        if (l.event == event &&
            std::find(labels.begin(), labels.end(), l.window_label) == labels.end())
            labels.push_back(l.window_label);
    }
    return labels;
}

std::string delivery_script(std::string_view event, std::string_view json_payload) {
    return "window.__TINKLET_DELIVER__ && window.__TINKLET_DELIVER__(" +
           nlohmann::json(std::string(event)).dump() + "," + std::string(json_payload) + ");";
}

} // namespace platform::desktop::detail
