#include "download/zip/entry_name.h"

#include "utf8.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zv::zip {

namespace {

// Code points of bytes 0x80..0xFF in code page 437, the original IBM PC set
// that ZIP names use when they are not marked as UTF-8.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Characters that Windows refuses in a file name, or reads as a stream
// separator (the colon); they become underscores.
bool is_forbidden_name_char(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

std::string ascii_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, with or
// without an extension, whatever the case (COM0/LPT0 and the superscript
// digits too on recent versions).
bool is_reserved_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string up = ascii_upper(stem);
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$") return true;
    if (up.size() >= 4 && (up.rfind("COM", 0) == 0 || up.rfind("LPT", 0) == 0)) {
        std::string_view tail = std::string_view(up).substr(3);
        if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
        if (tail == "\u00B9" || tail == "\u00B2" || tail == "\u00B3") return true;
    }
    return false;
}

}  // namespace

std::string decode_cp437(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) {
        if (c < 0x80) out += static_cast<char>(c);
        else append_utf8(out, kCp437High[c - 0x80]);
    }
    return out;
}

std::optional<std::vector<std::string>> safe_relative_components(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // A leading separator is an absolute path, a UNC share or a device path.
    if (!name.empty() && is_separator(name.front())) return std::nullopt;
    // A drive letter with a colon (C:x is relative to that drive's current folder).
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view comp = name.substr(start, end - start);
        start = end + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (parts.empty()) return std::nullopt;  // would climb above the top
            parts.pop_back();
            continue;
        }
        std::string safe;
        safe.reserve(comp.size() + 1);
        for (unsigned char c : comp) safe += is_forbidden_name_char(c) ? '_' : static_cast<char>(c);
        // Windows drops trailing dots and spaces, so "a." and "a" are one file
        // there, and ". ." or ".. " would become the folder itself or its parent.
        while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.pop_back();
        if (safe.empty()) return std::nullopt;
        if (is_reserved_device_name(safe)) safe.insert(safe.begin(), '_');
        parts.push_back(std::move(safe));
    }
    return parts;
}

bool is_directory_name(std::string_view name) {
    return !name.empty() && is_separator(name.back());
}

}  // namespace zv::zip
