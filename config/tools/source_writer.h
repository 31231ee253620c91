#pragma once
// Helpers the build tools share to write generated C++ sources.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace config::tools {

// A string literal holding any bytes: printable characters as they are, every other byte as a
// three-digit octal escape (which cannot run into the next character); 32 bytes a line.
inline std::string bytes_literal(std::string_view bytes) {
    static constexpr char DIGITS[] = "01234567";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 32 == 0) out += "\"\n    \"";
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
            out += static_cast<char>(b);
            continue;
        }
        out += '\\';
        out += DIGITS[(b >> 6) & 7];
        out += DIGITS[(b >> 3) & 7];
        out += DIGITS[b & 7];
    }
    out += '"';
    return out;
}

// std::string_view(literal, size): exact even with zero bytes inside.
inline std::string view_expression(std::string_view bytes) {
    return "std::string_view(" + bytes_literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

inline bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

inline bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

} // namespace config::tools
