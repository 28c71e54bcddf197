// Semantic versions as the updater compares them ("3.1.1", "3.2.0-beta.1").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;  // empty for a release

    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
    // Precedence: numbers first; a pre-release is below its release; pre-release
    // identifiers compare numerically when both are numeric, else by bytes.
    std::strong_ordering operator<=>(const SemVer& o) const;
    bool operator==(const SemVer& o) const { return (*this <=> o) == 0; }
};

}  // namespace zv
