#pragma once
// A call from a page, as the command handler receives it, and the reply handle that answers it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::desktop {

class AppHandle;

namespace detail {
// Carries one answer back to the page; made by the web view.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    // `ok`: `text` is the JSON value; otherwise it is the error text.
    virtual void deliver(bool ok, std::string text) = 0;
};
} // namespace detail

// The arguments of a call: a JSON text, or raw bytes when the page passed an ArrayBuffer or a
// typed array.
struct Payload {
    enum class Kind { Json, Bytes };
    Kind kind = Kind::Json;
    std::string json = "{}";
    std::vector<std::uint8_t> bytes;
};

// Answers one call at most once; further answers are ignored. Copies share the answer. When
// the last copy goes away unanswered, the page's promise is rejected with a text saying so.
class Reply {
  public:
    Reply(std::string command, std::shared_ptr<detail::ReplySink> sink);

    // Resolves the page's promise with a JSON value (given as its text). A text that is not
    // JSON rejects the call instead. False when the call was answered already.
    bool resolve(std::string json) const;
    // Rejects the page's promise with the error text.
    bool reject(std::string message) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;
    Payload payload;
    std::string window_label;
    Reply reply;
};

} // namespace platform::desktop
