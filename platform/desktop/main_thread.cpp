#include "platform/desktop/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <future>

namespace platform::desktop::detail {

MainThread::MainThread() : thread_(std::this_thread::get_id()) {}

bool MainThread::post(std::function<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) {
        // The source keeps the queue alive until it has run.
        auto* keep = new std::shared_ptr<MainThread>(shared_from_this());
        g_idle_add_full(
            G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainThread::drain), keep,
            [](gpointer data) { delete static_cast<std::shared_ptr<MainThread>*>(data); });
    }
    return true;
}

int MainThread::drain(void* self) {
    (*static_cast<std::shared_ptr<MainThread>*>(self))->run_queued();
    return G_SOURCE_REMOVE;
}

void MainThread::run_queued() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        batch.swap(tasks_);
        scheduled_ = false;
    }
    while (!batch.empty()) {
        auto task = std::move(batch.front());
        batch.pop_front();
        {
            std::lock_guard lock(mutex_);
            if (closed_) return; // a task ended the run: the rest is dropped
        }
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "main-thread task failed\n");
        }
    }
}

Result<void> MainThread::run_and_wait(std::function<void()> task) {
    if (is_current()) {
        task();
        return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The queued task owns the promise alone: when it is dropped unrun, the promise breaks and
    // wakes this waiter.
    bool posted = post([task = std::move(task), done = std::move(done)] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (!posted) return make_error("the application has ended");
    try {
        finished.get();
    } catch (const std::future_error&) {
        return make_error("the application has ended");
    } catch (const std::exception& e) {
        return make_error(std::string("the main-thread task failed: ") + e.what());
    } catch (...) {
        return make_error("the main-thread task failed");
    }
    return {};
}

void MainThread::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a dropped task's promise wakes its waiter.
}

} // namespace platform::desktop::detail
