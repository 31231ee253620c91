#pragma once
// Writing JSON text in the program's exact format. Our own because the format is fixed to the
// byte (key order, string escapes, the shortest single-precision numbers in a given notation,
// the settings file's indentation), which a general library does not promise.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

// A string in double quotes: the quotation mark and the backslash escaped with a backslash,
// U+0000..U+001F as \b \t \n \f \r or \u00xx (lowercase hex), everything else unchanged.
void write_string(std::string& out, std::string_view text);

// The shortest decimal digits that read back as the same float. Plain notation with at least
// one digit after the point when the decimal exponent lies in -6..12 (0.8, 1.0, 0.000001),
// exponent notation otherwise (1e-7, 2.5e-7, 1e+13); null when not finite.
void write_single(std::string& out, float value);
// The same for double precision: the shortest digits that read back as the same double.
void write_double(std::string& out, double value);

void write_int(std::string& out, std::int64_t value);
void write_bool(std::string& out, bool value);
inline void write_null(std::string& out) {
    out += "null";
}

// Keys and separators of one object, in the order the caller gives them. Compact:
// {"a":1,"b":2}. Indented (the settings file): an opening brace on its own line, one member
// a line indented by two spaces with a space after the colon, the closing brace alone, and no
// line feed after it.
class ObjectWriter {
  public:
    enum class Style { Compact, Indented };
    ObjectWriter(std::string& out, Style style);
    // Writes the separator and the key; the caller then writes the value.
    std::string& key(std::string_view name);
    void end();

  private:
    std::string& out_;
    Style style_;
    bool first_ = true;
};

} // namespace platform::json
