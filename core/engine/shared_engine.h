#pragma once
// The one engine behind one mutex. Every caller (key handler, audio callback, audio thread,
// commands, housekeeping, self-test) runs one operation per lock hold through `with`. A
// std::mutex cannot be poisoned: an exception thrown by `f` unwinds through the lock guard,
// which releases the mutex, and the engine stays usable by the others.

#include "core/engine/engine.h"

#include <memory>
#include <mutex>
#include <utility>

namespace core::engine {

class SharedEngine {
  public:
    explicit SharedEngine(Engine engine) : engine_(std::move(engine)) {}

    template <class F> decltype(auto) with(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<F>(f)(engine_);
    }

  private:
    std::mutex mutex_;
    Engine engine_;
};

using SharedEnginePtr = std::shared_ptr<SharedEngine>;

} // namespace core::engine
