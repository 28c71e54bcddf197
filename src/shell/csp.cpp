/*
 * Parses a content-security policy into an ordered list of directives, adds hash sources to named
 * directives, and writes the policy back as text. policy_with_hashes runs these steps in order:
 * parse_csp, add_sources for script-src and then style-src, and format_csp.
 */
#include "shell/csp.h"

#include <algorithm>

namespace zv {
namespace {

// Splits on runs of whitespace, so leading, trailing and repeated spaces leave no empty words.
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// An empty hash list leaves the policy unchanged and creates no directive. Otherwise a missing
// directive is appended at the end, "'self'" is put first when absent, and hashes already present
// are skipped.
void add_sources(std::vector<CspDirective>& ds, const std::string& name, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return;
    auto it = std::find_if(ds.begin(), ds.end(), [&](auto& d) { return d.name == name; });
    if (it == ds.end()) {
        ds.push_back({name, {}});
        it = ds.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.insert(it->sources.begin(), "'self'");
    for (auto& h : hashes)
        if (std::find(it->sources.begin(), it->sources.end(), h) == it->sources.end()) it->sources.push_back(h);
}

}  // namespace

std::vector<CspDirective> parse_csp(std::string_view policy) {
    std::vector<CspDirective> out;
    size_t start = 0;
    // The <= lets the text after the last ';' be parsed too. Empty segments, as in "a;;b" or after
    // a trailing ';', are dropped by the empty-words check. Names are lower-cased and sources kept
    // as written, so "Script-Src a" becomes script-src with source a.
    while (start <= policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto w = words(policy.substr(start, end - start));
        if (!w.empty()) {
            std::string name = w[0];
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // A repeated directive is ignored by browsers; keep the first.
            bool seen = std::any_of(out.begin(), out.end(), [&](auto& d) { return d.name == name; });
            if (!seen) out.push_back({name, std::vector<std::string>(w.begin() + 1, w.end())});
        }
        start = end + 1;
    }
    return out;
}

// Directives are written in order and joined by "; ", with each source preceded by one space.
std::string format_csp(const std::vector<CspDirective>& directives) {
    std::string out;
    for (auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (auto& s : d.sources) out += " " + s;
    }
    return out;
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& script_hashes,
                               const std::vector<std::string>& style_hashes) {
    auto ds = parse_csp(policy);
    add_sources(ds, "script-src", script_hashes);
    add_sources(ds, "style-src", style_hashes);
    return format_csp(ds);
}

}  // namespace zv
