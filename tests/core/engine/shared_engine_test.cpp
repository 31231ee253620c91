#include "core/engine/shared_engine.h"
#include "tests/support/engine_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace core::engine {
namespace {

TEST(SharedEngine, AFailingHolderReleasesTheLock) {
    tinklet::testing::RecordingSynths synths;
    auto shared = std::make_shared<SharedEngine>(Engine(synths.factory(), 44100));
    EXPECT_THROW(shared->with([](Engine& e) {
        e.set_transpose(5);
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    // Another thread gets the lock and finds the engine as the failing holder left it.
    auto other = std::async(std::launch::async, [&] {
        return shared->with([](Engine& e) {
            e.key_down(29);
            return e.transpose();
        });
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(other.get(), 5);
    EXPECT_EQ(shared->with([](Engine& e) { return e.held_count(); }), 1u);
    // A reference result passes through.
    const Engine* address = &shared->with([](Engine& e) -> Engine& { return e; });
    EXPECT_NE(address, nullptr);
}

} // namespace
} // namespace core::engine
