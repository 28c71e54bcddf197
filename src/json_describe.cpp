#include "json_describe.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "utf8.h"

namespace zv {

namespace {

// Decodes one UTF-8 code point at `i`; a broken sequence gives U+FFFD and
// advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Returns the six payload bits of the continuation byte k places ahead, or -1 when that byte
    // is past the end or is not a continuation byte.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The lead byte fixes the sequence length and keeps its own payload bits. A stray continuation
    // byte or any other lead byte becomes U+FFFD and consumes one byte.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        int c = cont(static_cast<std::size_t>(k));
        // Only the lead byte is consumed, so the bytes after it are decoded afresh, e.g. "\xC3A"
        // gives U+FFFD and then 'A'.
        if (c < 0) { ++i; return 0xFFFD; }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Characters that the error texts show as \u{…} because they cannot be seen.
bool printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return false;
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F))
        return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF0 && cp <= 0xFFFB))
        return false;
    if (cp >= 0xE0000) return false;
    return true;
}

// The text in double quotes as the error texts show it.
std::string quoted_for_error(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (printable(cp))
                    append_utf8(out, cp);
                else
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string json_double_text(double d) {
    // Zero and non-finite values are settled before to_chars. Zero keeps its sign, so -0.0 gives
    // "-0.0".
    if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
    if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
    // Shortest round-trip digits in scientific form, e.g. "-1.5e-07".
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back, e.g. 1234.5
    // gives "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci[0] == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // The mantissa digits are joined without the point and the exponent is parsed. For
    // "1.2345e+03" that gives digits "12345", exp 3 and len 5.
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp = 0;
    std::string_view exp_text = sci.substr(epos + 1);
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    const int len = static_cast<int>(digits.size());
    if (exp >= -5 && exp <= 15) {
        // All digits sit before the point, so zeros are padded on: 1000 gives digits "1" and exp
        // 3, which becomes "1" + "000" + ".0" = "1000.0".
        if (len - 1 <= exp) {
            out += digits;
            out.append(static_cast<std::size_t>(exp + 1 - len), '0');
            out += ".0";
        } else if (exp < 0) {
            // For a value below one, 0.001 gives digits "1" and exp -3, which becomes "0." + "00"
            // + "1".
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else {
            // The point goes after exp+1 digits: 1234.5 becomes "1234" + "." + "5".
            out += digits.substr(0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exp + 1));
        }
    } else {
        // Outside -5..15 the exponent is written without padding: 1.5e-7 gives "1.5e-7", and 1e16
        // gives digits "1", hence "1e+16" with no point.
        out += digits[0];
        if (len > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exp < 0 ? "e-" : "e+";
        out += std::to_string(exp < 0 ? -exp : exp);
    }
    return out;
}

// Signed and unsigned integers get the same word. Arrays and objects are named without their
// contents.
std::string json_value_description(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", json_double_text(v.get<double>()));
        case Json::value_t::string: return "string " + quoted_for_error(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unexpected value";
    }
}

}  // namespace zv
