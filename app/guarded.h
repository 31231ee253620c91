#pragma once
// A value behind a mutex of its own. The application state gives every field that changes
// after start-up one of these, so that no operation needs two locks to reach one field.
// std::mutex stays usable when a thread ends abnormally while holding it.

#include <mutex>
#include <utility>

namespace app {

template <class T> class Guarded {
  public:
    class Lock {
      public:
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

      private:
        friend class Guarded;
        Lock(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    explicit Guarded(T value = T{}) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the mutex; the lock ends with the returned handle's scope.
    Lock lock() { return Lock(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_;
};

} // namespace app
