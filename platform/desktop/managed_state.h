#pragma once
// Values the application puts under the layer's management: one value per type, registered
// once and then retrieved by type from any thread and any handler.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform::desktop {

class ManagedState {
  public:
    // Registers the value for its type. False (and nothing changes) when a value of that type
    // is registered already.
    template <class T> bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The value registered for T, or null when there is none.
    template <class T> std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace platform::desktop
