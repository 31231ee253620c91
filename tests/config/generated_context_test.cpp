#include "config/generated_context.h"
#include "config/security_policy.h"
#include "tests/config/fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

config::EmbeddedAssetTable fixture_table() {
    return config::EmbeddedAssetTable(config::generated::fixture_assets());
}

TEST(GeneratedContext, AssemblesEveryPart) {
    config::ContextInputs inputs;
    inputs.api_scripts = {"core api", "autostart api"};
    auto context = config::build_generated_context(fixture_table(), std::move(inputs));

    EXPECT_EQ(context.config.product_name, "Tinklet");
    ASSERT_EQ(context.config.windows.size(), 1u);
    EXPECT_EQ(context.config.windows[0].width, 388.0);
    EXPECT_EQ(context.config.security.content_security_policy,
              config::security_policy().content_security_policy);
    EXPECT_EQ(context.package.version, (platform::desktop::SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context.api_scripts, (std::vector<std::string>{"core api", "autostart api"}));

    ASSERT_TRUE(context.assets);
    const auto page = context.assets->get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(std::string(page->begin(), page->end()),
              config::testing::read_bytes(config::testing::fixture_folder() + "/index.html"));

    ASSERT_TRUE(context.authority);
    EXPECT_TRUE(context.authority->check("plugin:event|listen", {"main", true}).ok());
    EXPECT_FALSE(context.authority->check("plugin:window|show", {"main", true}).ok());

    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->width, 48u);
    EXPECT_EQ(context.default_window_icon->height, 48u);
}

TEST(GeneratedContext, TakesTheIconAtTheDesktopsSize) {
    const struct {
        config::IconSize reported;
        std::uint32_t width, height;
    } cases[] = {{{0, 0}, 32, 32}, {{64, 64}, 64, 64}, {{24, 16}, 24, 16}};
    for (const auto& c : cases) {
        config::ContextInputs inputs;
        inputs.large_icon_size = [&] { return c.reported; };
        const auto context = config::build_generated_context(fixture_table(), std::move(inputs));
        ASSERT_TRUE(context.default_window_icon);
        EXPECT_EQ(context.default_window_icon->width, c.width);
        EXPECT_EQ(context.default_window_icon->height, c.height);
    }
}

TEST(GeneratedContext, WithoutTheIconImagesTheContextHasNoIcon) {
    config::ContextInputs inputs;
    inputs.icon_images = {};
    const auto context = config::build_generated_context(fixture_table(), std::move(inputs));
    EXPECT_FALSE(context.default_window_icon);
    EXPECT_TRUE(context.assets && context.authority);
}

// The start-up code runs it on a thread of its own and takes the result when it joins.
TEST(GeneratedContext, TheContextThreadHandsBackTheContext) {
    std::optional<platform::Result<platform::desktop::GeneratedContext>> result;
    std::thread thread([&] { result.emplace(config::context_thread_main(fixture_table(), {})); });
    thread.join();
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value().config.identifier, "app.tinklet.desktop");
}

} // namespace
