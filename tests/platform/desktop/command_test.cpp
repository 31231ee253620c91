// The reply handle and the event registry without a web view: what exactly reaches the page.

#include "platform/desktop/command.h"
#include "platform/desktop/events.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace platform::desktop {
namespace {

// Records the answers a reply hands to the page.
class RecordingSink final : public detail::ReplySink {
  public:
    explicit RecordingSink(std::vector<std::pair<bool, std::string>>& answers)
        : answers_(answers) {}
    void deliver(bool ok, std::string text) override { answers_.emplace_back(ok, std::move(text)); }

  private:
    // The vector belongs to the test and must outlive the sink, because it is read after the reply
    // handles are gone.
    std::vector<std::pair<bool, std::string>>& answers_;
};

TEST(Reply, AnswersOnceWithJsonOrAnErrorText) {
    using Answers = std::vector<std::pair<bool, std::string>>;
    struct Case {
        const char* what;
        void (*act)(const Reply&);
        Answers expected;
    };
    // In an expected pair, true marks a resolved value and false an error text. Text that does not
    // parse as JSON turns a resolve into a rejection, which names the command given to the Reply
    // constructor.
    const Case cases[] = {
        {"value", [](const Reply& r) { r.resolve(R"({"a":1})"); }, {{true, R"({"a":1})"}}},
        {"rejection",
         [](const Reply& r) { r.reject("unknown instrument"); },
         {{false, "unknown instrument"}}},
        {"second answer ignored",
         [](const Reply& r) {
             r.resolve("null");
             EXPECT_FALSE(r.reject("late"));
         },
         {{true, "null"}}},
        {"not JSON",
         [](const Reply& r) { r.resolve("{oops"); },
         {{false, "Command get_state gave a reply that is not JSON"}}},
        {"never answered", [](const Reply&) {}, {{false, "Command get_state gave no answer"}}},
    };
    for (const auto& c : cases) {
        Answers answers;
        {
            // The inner block destroys both handles before the comparison. The "never answered"
            // case depends on this, as its error text comes from the handles going away without an
            // answer.
            Reply reply("get_state", std::make_shared<RecordingSink>(answers));
            Reply copy = reply; // copies share the one answer
            c.act(copy);
        }
        EXPECT_EQ(answers, c.expected) << c.what;
    }
}

// Listeners of one window are told apart by id: main holds 1 and 2 for "key" yet is listed once,
// stays listed after 1 is removed and drops out after 2. Forgetting a window removes its listeners
// without naming their ids.
TEST(EventRegistry, SendsOnlyToWindowsThatListen) {
    detail::EventRegistry registry;
    registry.listen("main", "key", 1);
    registry.listen("main", "key", 2);
    registry.listen("other", "changed", 3);
    EXPECT_EQ(registry.listening_windows("key"), std::vector<std::string>{"main"});
    registry.unlisten("main", "key", 1);
    EXPECT_EQ(registry.listening_windows("key"), std::vector<std::string>{"main"});
    registry.unlisten("main", "key", 2);
    EXPECT_TRUE(registry.listening_windows("key").empty());
    registry.forget_window("other");
    EXPECT_TRUE(registry.listening_windows("changed").empty());

    for (const char* name : {"key", "changed", "a-b/c:d_e"})
        EXPECT_TRUE(detail::EventRegistry::valid_name(name));
    // An empty name, a space, quotes with parentheses and a letter outside ASCII are all refused.
    for (const char* name : {"", "two words", "x\");alert(1);//", "ü"})
        EXPECT_FALSE(detail::EventRegistry::valid_name(name)) << name;
}

} // namespace
} // namespace platform::desktop
