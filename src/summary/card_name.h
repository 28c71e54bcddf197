// The file name of an order's card in the card cache ("summaries"). Every
// order gets its own file: an id made only of ASCII letters and digits keeps
// the plain name "<id>.pdf"; any other id gets its letters and digits plus a
// short hash of the whole id, so ids that differ only in other characters
// (or have none of them) never share a card.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The id's ASCII letters and digits, in their order.
std::string keep_alphanumeric(std::string_view id);
// "<stem>.pdf" as described above.
std::string card_file_name(std::string_view order_id);
// The name a card is written under before it is renamed into place.
std::string card_partial_file_name(std::string_view order_id);

}  // namespace zv
