// The housekeeping round's listener retry with the real listener: while there is no X display
// every round logs the failure again; once one is there the listener is installed, logged once,
// and never retried.
#include "app/background_threads.h"
#include "tests/app/panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace app {
namespace {

using panel::test_support::PanelFixture;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct HousekeepingListener : PanelFixture {};

TEST_F(HousekeepingListener, RetriesEveryRoundUntilInstalledThenNeverAgain) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) GTEST_SKIP() << "needs an X display (run under scripts/testenv)";
    const std::string saved = display;
    auto state = make_state();

    ::unsetenv("DISPLAY");
    housekeeping_round(state, link);
    housekeeping_round(state, link);
    ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(state->listening.load());
    EXPECT_EQ(occurrences(log_text(), " keyboard listener failed: "), 2u) << log_text();

    housekeeping_round(state, link);
    housekeeping_round(state, link);
    EXPECT_TRUE(state->listening.load());
    EXPECT_EQ(occurrences(log_text(), " keyboard listener failed: "), 2u) << log_text();
    EXPECT_EQ(occurrences(log_text(), " keyboard listener installed\n"), 1u) << log_text();
}

} // namespace
} // namespace app
