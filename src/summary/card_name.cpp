#include "summary/card_name.h"

#include <sodium.h>

namespace zv {

std::string keep_alphanumeric(std::string_view id) {
    std::string out;
    for (char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

std::string card_file_name(std::string_view order_id) {
    std::string stem = keep_alphanumeric(order_id);
    if (!stem.empty() && stem.size() == order_id.size()) return stem + ".pdf";

    // Ids that lose characters would collide ("A-1" and "A1", or every id
    // without letters and digits): a short hash of the whole id keeps them
    // apart, and "-" (never in a plain name) keeps them apart from plain ids.
    unsigned char digest[crypto_generichash_BYTES_MIN];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(order_id.data()),
                       order_id.size(), nullptr, 0);
    static const char* hex = "0123456789abcdef";
    std::string tag;
    for (std::size_t i = 0; i < 6; ++i) {
        tag.push_back(hex[digest[i] >> 4]);
        tag.push_back(hex[digest[i] & 15]);
    }
    return stem + "-" + tag + ".pdf";
}

std::string card_partial_file_name(std::string_view order_id) { return card_file_name(order_id) + ".part"; }

}  // namespace zv
