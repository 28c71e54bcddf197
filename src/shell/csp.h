// The content-security policy as served with an HTML page: the configured
// policy with the page's script hashes added to "script-src".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<CspDirective> parse_csp(std::string_view policy);
std::string format_csp(const std::vector<CspDirective>& directives);

// Adds `script_hashes` to "script-src" (created when missing, with "'self'"
// first when it is not there yet) and `style_hashes` to "style-src" alike.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& script_hashes,
                               const std::vector<std::string>& style_hashes = {});

}  // namespace zv
