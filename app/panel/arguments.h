#pragma once
// The value arguments of a panel command, taken from the call's payload by key. Each getter
// either gives the converted value or the rejection text that the page receives; the
// dispatcher takes a command's arguments in a fixed order and stops at the first rejection.

#include "core/backing/style.h"
#include "core/instruments/layout.h"
#include "platform/json/read.h"
#include "platform/json/value.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::panel {

// The arguments as the page sent them: a JSON text, or raw bytes, which carry no keys.
struct CommandPayload {
    enum class Kind { Json, Bytes };
    Kind kind = Kind::Json;
    std::string_view json = "{}";
};

class Arguments {
  public:
    // A JSON text that is not an object (or not JSON) counts as an object without members.
    // Only the members that a command asks for are decoded: one that cannot be read hides no
    // other.
    Arguments(std::string_view command, const CommandPayload& payload);

    platform::Result<bool> boolean(std::string_view key) const;
    // Any JSON number, to the nearest float; beyond the float range it becomes infinite.
    platform::Result<float> number(std::string_view key) const;
    platform::Result<std::string> text(std::string_view key) const;
    platform::Result<core::instruments::Layout> layout(std::string_view key) const;
    // BackingStyle::None when the member is missing or null.
    platform::Result<core::backing::BackingStyle> style(std::string_view key) const;

  private:
    // The decoded member with that key; none when it is missing (an error unless
    // `optional`).
    platform::Result<std::optional<platform::json::Value>> member(std::string_view key,
                                                                  bool optional) const;
    platform::Error reject(std::string_view key, std::string_view cause) const;

    std::string command_;
    bool bytes_ = false;
    std::vector<platform::json::RawMember> members_;
};

// "invalid args `KEY` for command `COMMAND`: CAUSE"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);

} // namespace app::panel
