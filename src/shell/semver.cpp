/*
 * Parses, prints and orders semantic version strings. parse strips an optional leading "v" and any
 * build metadata, checks the pre-release identifiers, then requires exactly three numeric core
 * parts. The ordering compares the core numbers, then the pre-release identifiers field by field
 * with the split and digit helpers.
 */
#include "shell/semver.h"

#include <charconv>
#include <vector>

namespace zv {
namespace {

std::optional<std::uint64_t> number(std::string_view s) {
    // Empty parts and leading zeros are rejected ("01" fails, "0" passes); from_chars also fails
    // on any non-digit or on overflow past 64 bits.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The parse must consume the whole part, so trailing characters such as "1x" fail.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // Running up to i == size flushes the last piece, so each separator yields a piece: "a..b"
    // gives an empty middle piece and an empty string gives one empty piece.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // Everything after the first '+' is dropped unchecked.
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);  // build metadata
    SemVer v;
    std::string_view core = text;
    // The first '-' splits core from pre-release, so later hyphens belong to the pre-release, e.g.
    // "1.0.0-rc-1" has pre "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        for (auto id : split(v.pre, '.')) {
            // Empty identifiers, as in "1.0.0-a..b", are rejected.
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
        }
    }
    auto parts = split(core, '.');
    // Two-part forms such as "1.2" are refused.
    if (parts.size() != 3) return std::nullopt;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    return s;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();  // a release ranks above its pre-releases
    auto a = split(pre, '.'), b = split(o.pre, '.');
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        if (na && nb) {
            // Between two numeric identifiers the longer ranks higher ("9" < "10"); equal lengths
            // fall through to the character comparison ("12" < "21").
            if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
        } else if (na != nb) {
            // A numeric identifier ranks below an alphanumeric one, e.g. "1" < "alpha".
            return na ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        if (auto c = a[i].compare(b[i]); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // When every shared identifier is equal, more identifiers rank higher, e.g. "alpha" <
    // "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace zv
