// The web view end to end: a real WebKitGTK page served from the layer's scheme, calling
// commands and receiving events through the API script.

#include "tests/platform/desktop/page_harness.h"

#include <vector>

namespace platform::desktop {
namespace {

using nlohmann::json;
using test_support::PageRun;
using test_support::test_context;

// The two helpers build the shape in which the page reports a finished call. rejected("x") is
// {"ok":false,"error":"x"} and resolved(42) is {"ok":true,"value":42}.
json rejected(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}
json resolved(json value) {
    return {{"ok", true}, {"value", std::move(value)}};
}

TEST(WebView, CommandsAnswerWithTheirValueOrTheirRejectionText) {
    REQUIRE_DISPLAY();
    PageRun run;
    std::mutex seen_mutex;
    std::vector<bool> on_main_thread;
    int sequence = 0;
    // The result tells whether the command is known here: false leads to the "not found" text for
    // "missing". It runs away from the main thread, so the list it shares with the test is guarded
    // by a mutex.
    auto extra = [&](const Invocation& call, const AppHandle& app) {
        {
            std::lock_guard lock(seen_mutex);
            on_main_thread.push_back(app.is_main_thread());
        }
        if (call.name == "echo") return call.reply.resolve(call.payload.json);
        if (call.name == "fail") return call.reply.reject("the command failed on purpose");
        if (call.name == "bytes") {
            // Checks that the payload arrived as raw bytes, then answers with them as a JSON array
            // of numbers, [1,2,255].
            if (call.payload.kind != Payload::Kind::Bytes) return call.reply.reject("no bytes");
            return call.reply.resolve(json(call.payload.bytes).dump());
        }
        if (call.name == "drop") return true; // handled, never answered
        // The counter needs no lock because commands run one at a time; five calls in sending
        // order get 0 to 4.
        if (call.name == "seq") return call.reply.resolve(std::to_string(sequence++));
        return false;
    };
    ASSERT_EQ(run.run(test_context("channel"), extra), 0) << run.build_error;

    // The refusals come from different stages. "plugin:window|show" is not on the authority's
    // list; "plugin:menu|new" is, but the program has nothing to run for it. The size in "size"
    // assumes a scale factor of 1.
    const std::vector<std::pair<std::string, json>> expected = {
        {"echo", resolved({{"value", 42}, {"text", "grüße"}})},
        {"fail", rejected("the command failed on purpose")},
        {"missing", rejected("Command missing not found")},
        {"refused", rejected("Command plugin:window|show not allowed by ACL")},
        {"unprovided", rejected("Command plugin:menu|new is not available in this program")},
        {"autostart", rejected("Command plugin:autostart|is_enabled not allowed by ACL")},
        {"name", resolved("Tinklet Test")},
        {"size", resolved({{"width", 388}, {"height", 660}})},
        {"bytes", resolved({1, 2, 255})},
        {"unanswered", rejected("Command drop gave no answer")},
        // Five calls sent at once run one at a time in the order they were sent.
        {"order", {0, 1, 2, 3, 4}},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(run.report(key), value) << key;
    // This text stands for a key that was never reported, so the check passes when the page
    // reported no script error.
    EXPECT_EQ(run.report("script-error"), "missing report script-error");
    std::lock_guard lock(seen_mutex);
    // Without this the loop below would pass on an empty list.
    EXPECT_FALSE(on_main_thread.empty());
    for (bool main : on_main_thread)
        EXPECT_FALSE(main) << "a command ran on the main thread";
}

TEST(WebView, EventsFromNativeCodeAndFromThePageReachTheirListeners) {
    REQUIRE_DISPLAY();
    PageRun run;
    auto extra = [](const Invocation& call, const AppHandle& app) {
        // Both bad emits, a payload that is not JSON and a name with a space, must fail before the
        // good one is sent.
        if (call.name != "emit_ping") return false;
        // Not JSON: refused, and nothing reaches the page.
        EXPECT_FALSE(app.emit("ping", "{not json").ok());
        EXPECT_FALSE(app.emit("bad name", "1").ok());
        auto sent = app.emit("ping", R"({"n":7})");
        EXPECT_TRUE(app.emit("sentinel", "null").ok());
        return sent.ok() ? call.reply.resolve("null") : call.reply.reject(sent.error());
    };
    ASSERT_EQ(run.run(test_context("events"), extra), 0) << run.build_error;
    // The page gets the payload as a parsed value: the text {"n":7} comes back as an object.
    EXPECT_EQ(run.report("ping"), json({{"n", 7}}));
    EXPECT_EQ(run.report("pong"), json({{"from", "page"}}));
    EXPECT_EQ(run.report("direct"), json({{"to", "main"}}));
    EXPECT_EQ(run.report("pings-after-unlisten"), 0);
}

TEST(WebView, PolicyBlocksTheInlineScriptWhileTheEmbeddedScriptsRun) {
    REQUIRE_DISPLAY();
    PageRun run;
    ASSERT_EQ(run.run(test_context("policy"), {}), 0) << run.build_error;
    json policy = run.report("policy");
    EXPECT_EQ(policy["inline"], false);
    EXPECT_EQ(policy["early"], true);
    EXPECT_EQ(policy["module"], true);
    ASSERT_FALSE(policy["violations"].empty()) << policy.dump();
    // rfind with position 0 is a starts-with test, so it also accepts the longer directive name
    // script-src-elem.
    EXPECT_EQ(policy["violations"][0].get<std::string>().rfind("script-src", 0), 0u)
        << policy.dump();
    EXPECT_EQ(run.report("missing-file"), true);
}

TEST(WebView, NavigationToAnotherOriginIsRefused) {
    REQUIRE_DISPLAY();
    PageRun run;
    ASSERT_EQ(run.run(test_context("navigate"), {}), 0) << run.build_error;
    // The page still reports its own address, fragment included, after it tried to leave.
    EXPECT_EQ(run.report("navigate"), json({{"href", "tinklet://localhost/index.html#navigate"}}));
}

TEST(WebView, PagesOfAnotherWindowCannotCallAnything) {
    REQUIRE_DISPLAY();
    PageRun run;
    auto context = test_context("watch");
    // Same window definition but another label and another scenario, so both pages run side by
    // side in one program.
    WindowDefinition other = test_support::test_window("foreign");
    other.label = "other";
    std::atomic<int> foreign_calls = 0;
    auto extra = [&](const Invocation& call, const AppHandle&) {
        // Counts calls that get as far as the program's handler. The count must stay 0, which
        // shows that the refusal comes before the handler is asked.
        if (call.window_label != "main") ++foreign_calls;
        return false;
    };
    context.config.windows.push_back(other);
    ASSERT_EQ(run.run(std::move(context), extra), 0) << run.build_error;
    // Two guards answer here. A command of the program is refused because of the window, and
    // "plugin:event|listen", though on the list, by the authority's check of the label.
    EXPECT_EQ(run.report("foreign"),
              json({{"own", rejected("Command echo not allowed from this window")},
                    {"framework", rejected("Command plugin:event|listen not allowed by ACL")}}));
    EXPECT_EQ(foreign_calls.load(), 0);
}

} // namespace
} // namespace platform::desktop
