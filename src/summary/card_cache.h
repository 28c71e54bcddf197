// The order card cache: one PDF per order in the folder "summaries" of the
// application-data folder, fetched from the order service when missing (or
// when a fresh copy is asked for). A card counts as cached when its file
// exists; nothing else is kept about it.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "result.h"

namespace zv {

class ApiClient;

inline constexpr const char* kSummaryTarget = "zv_downloader_lib::summary";

std::filesystem::path card_cache_dir(const std::filesystem::path& app_data_dir);
std::filesystem::path card_file_path(const std::filesystem::path& app_data_dir, std::string_view order_id);

// The path of the order's card. With `refresh` false an existing card file
// is answered at once (no request, no check). Otherwise the card is
// downloaded in up to two attempts one second apart; a 401 is answered with
// one token renewal and one resend per attempt. The body must be a PDF. The
// card is written under "<name>.part" and renamed over the card file, so a
// reader never sees half a card and a failed fetch leaves the old card.
// Every attempt that fails (but for an ended session) is logged at Warn as
// "Karta {id}, próba {n}: {message}".
Result<std::filesystem::path> fetch_card_pdf(const std::filesystem::path& app_data_dir, const std::string& order_id,
                                             bool refresh, ApiClient& api, std::stop_token stop = {});

// Nothing when `body` starts with "%PDF-"; otherwise AppError::Api
// "Serwer nie zwrócił poprawnego PDF. Odpowiedź: {preview}", the preview
// being the first 200 bytes read leniently as UTF-8 without control characters.
Status ensure_pdf_body(std::string_view body);

// Drops U+0000..U+001F and U+007F..U+009F from UTF-8 text.
std::string strip_control_chars(std::string_view text);

}  // namespace zv
