// The command handler as the desktop framework calls it: a real application (under the
// private X server), its managed state, its start-at-login facility and its reply handles.
#include "app/panel/invoke_handler.h"

#include "platform/desktop/autostart.h"
#include "platform/desktop/autostart_plugin.h"
#include "tests/app/panel/panel_fixture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace app::panel {
namespace {

using namespace test_support;
using platform::desktop::AppHandle;
using platform::desktop::Invocation;
using platform::desktop::Payload;

// `arrived` is needed because a default object already has `ok` false. Without it, a call that got
// no reply would look like a refused one.
struct Delivered {
    bool ok = false;
    std::string text;
    bool arrived = false;
};

class RecordingSink final : public platform::desktop::detail::ReplySink {
  public:
    // The sink keeps a reference and owns nothing, so the Delivered must outlive each copy of the
    // shared pointer through which a reply may still come.
    explicit RecordingSink(Delivered& into) : into_(into) {}
    // Replaces all three fields at once, so a second delivery would overwrite the first without a
    // trace.
    void deliver(bool ok, std::string text) override { into_ = {ok, std::move(text), true}; }

  private:
    Delivered& into_;
};

struct Page {
    AppHandle app;
    // Calls the handler as the command thread does; the reply as the page receives it.
    std::pair<bool, Delivered> call(std::string name, std::string json = "{}",
                                    Payload::Kind kind = Payload::Kind::Json) {
        // A local that the sink writes into. This suits only commands that reply before
        // `invoke_handler` returns, since a later reply would find the object gone.
        Delivered delivered;
        Payload payload;
        payload.kind = kind;
        payload.json = std::move(json);
        const Invocation invocation{
            name, payload, "main",
            platform::desktop::Reply(name, std::make_shared<RecordingSink>(delivered))};
        const bool handled = invoke_handler(invocation, app);
        // Copies the record after the handler has returned, so it holds whatever was delivered
        // during the call. With an unknown name, `arrived` is still false.
        return {handled, delivered};
    }
};

TEST_F(PanelFixture, TheFrameworksCallsReachTheCommands) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the application needs an X display";
    // Set before the application is built, so the start-at-login entry lands in the test's folder
    // and not in the user's own configuration. The 1 replaces a value that is already set.
    setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    auto state = make_state();
    link->checked_state.reset();

    platform::desktop::GeneratedContext context;
    context.config.identifier = "app.tinklet.panel-test";
    context.config.product_name = "Tinklet";
    context.package.name = "Tinklet";
    // Declared outside the setup callback, because the thread goes on after that callback returns
    // and is joined only when the main loop has ended.
    std::thread page_thread;
    auto built =
        platform::desktop::Builder()
            .plugin(platform::desktop::autostart_plugin({"--autostart"}))
            .setup([&](const AppHandle& app) -> platform::Result<void> {
                // The calls need a thread of their own: the main thread has to leave setup and run
                // its loop, or `run_on_main_thread_and_wait` would never return. `app` is captured
                // by copy since the callback's reference may end with it; the test's locals are
                // captured by reference and live until the join.
                page_thread = std::thread([&, app] {
                    Page page{app};
                    // Called before the state is managed, so the name is known but the state is
                    // missing. The text equals the one that the dispatcher gives for a null state.
                    auto [handled, missing] = page.call("set_welcomed");
                    EXPECT_TRUE(handled);
                    EXPECT_FALSE(missing.ok);
                    EXPECT_EQ(missing.text, "invalid args `state` for command "
                                            "`set_welcomed`: the application state "
                                            "is not registered");
                    EXPECT_TRUE(app.manage(state));

                    // The first call checks that the name is reported as unhandled, the second
                    // that no reply was delivered for it.
                    EXPECT_FALSE(page.call("Hide").first);
                    EXPECT_FALSE(page.call("Hide").second.arrived);
                    const auto rejected = page.call("set_key_volume").second;
                    EXPECT_FALSE(rejected.ok);
                    EXPECT_EQ(rejected.text, "invalid args `volume` for command `set_key_volume`: "
                                             "command set_key_volume missing required key volume");
                    const auto bytes = page.call("set_enabled", "", Payload::Kind::Bytes).second;
                    EXPECT_FALSE(bytes.ok);
                    EXPECT_TRUE(bytes.text.ends_with("used a bytes payload"));

                    // The clamp to 1.5 holds on this path too, and the file is already written
                    // when the reply comes.
                    const auto volume = page.call("set_key_volume", R"({"volume":3})").second;
                    EXPECT_TRUE(volume.ok);
                    EXPECT_EQ(volume.text, "null");
                    EXPECT_EQ(saved_settings().key_volume, 1.5f);

                    EXPECT_EQ(page.call("set_autostart", R"({"on":true})").second.text, "null");
                    EXPECT_TRUE(
                        std::filesystem::exists(dir / "xdg" / "autostart" / "tinklet.desktop"));
                    // Reads the registration back through the real facility after the entry was
                    // written above.
                    const auto reply = page.call("get_state").second;
                    EXPECT_TRUE(reply.ok);
                    EXPECT_NE(reply.text.find(R"("autostart":true,)"), std::string::npos);
                    EXPECT_EQ(page.call("request_permission").second.text, "true");

                    // Set by hand first, so that the false read below can only come from `hide`.
                    state->window_visible = true;
                    EXPECT_EQ(page.call("hide").second.text, "null");
                    EXPECT_FALSE(state->window_visible.load());

                    // The tray's "toggle" runs on the main thread.
                    EXPECT_TRUE(
                        app.run_on_main_thread_and_wait([&] { apply_enabled(app, false); }));
                    // The wait ends only after the lambda has run on the main thread, so the file
                    // can be read without polling.
                    EXPECT_FALSE(saved_settings().enabled);
                    EXPECT_EQ(page.call("set_enabled", R"({"enabled":true})").second.text, "null");
                    EXPECT_TRUE(saved_settings().enabled);

                    // Must stay the last call. It ends the main loop, and a later call would race
                    // with the application's shutdown.
                    EXPECT_EQ(page.call("quit_app").second.text, "null");
                });
                // Reports success while the page thread may still be at work, which lets the build
                // finish and the loop start.
                return {};
            })
            .build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    // Blocks until the page thread's `quit_app`, then returns the exit code.
    EXPECT_EQ(built->run([](const AppHandle&, const platform::desktop::RunEvent&) {}), 0);
    // Joining before `run` would deadlock, as the page thread waits for work that only the running
    // main loop does.
    page_thread.join();
}

} // namespace
} // namespace app::panel
