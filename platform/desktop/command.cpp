#include "platform/desktop/command.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace platform::desktop {

struct Reply::State {
    std::string command;
    std::shared_ptr<detail::ReplySink> sink;
    std::atomic<bool> answered{false};

    ~State() {
        if (!answered.load() && sink)
            sink->deliver(false, "Command " + command + " gave no answer");
    }
};

Reply::Reply(std::string command, std::shared_ptr<detail::ReplySink> sink)
    : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

bool Reply::resolve(std::string json) const {
    if (state_->answered.exchange(true)) return false;
    if (!nlohmann::json::accept(json)) {
        state_->sink->deliver(false,
                              "Command " + state_->command + " gave a reply that is not JSON");
    } else {
        state_->sink->deliver(true, std::move(json));
    }
    return true;
}

bool Reply::reject(std::string message) const {
    if (state_->answered.exchange(true)) return false;
    state_->sink->deliver(false, std::move(message));
    return true;
}

bool Reply::answered() const {
    return state_->answered.load();
}

} // namespace platform::desktop
