#include "summary/card_cache.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "api/client.h"
#include "log.h"
#include "platform/output_file.h"
#include "utf8.h"
#include "runtime/blocking.h"
#include "runtime/stop.h"
#include "summary/card_name.h"

namespace zv {

namespace {

constexpr int kAttempts = 2;
constexpr std::chrono::milliseconds kPauseBetweenAttempts{1000};
constexpr std::size_t kPreviewBytes = 200;
// A card is a page or two of PDF, well under a MiB; anything near this is
// not a card, and each one is held whole in memory before it is stored.
constexpr std::size_t kMaxCardBytes = 16u << 20;

// Fetches of the same card may run side by side (a print pass and a card
// command). Each holds its card's lock from the write of the partial file to
// the rename, so one never renames the other's half-written file.
class CardWriteLocks {
public:
    std::shared_ptr<std::mutex> for_path(const std::filesystem::path& card) {
        std::lock_guard lk(m_);
        // Forget locks nobody holds any more, so the map stays small.
        for (auto it = locks_.begin(); it != locks_.end();) {
            it = it->second.expired() ? locks_.erase(it) : std::next(it);
        }
        auto& slot = locks_[card];
        auto lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            slot = lock;
        }
        return lock;
    }

private:
    std::mutex m_;
    std::map<std::filesystem::path, std::weak_ptr<std::mutex>> locks_;
};

CardWriteLocks& card_write_locks() {
    static CardWriteLocks locks;
    return locks;
}

bool is_existing_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // Through the platform's file layer: the path is opened as the system
    // names it (wide on Windows), not as narrow text.
    ZV_TRY_ASSIGN(auto file, platform::OutputFile::create(path));
    ZV_TRY(file.write(bytes));
    return file.close();
}

// Steps that touch the disk: folder, partial file, rename. Run once, never retried.
Status store_card(const std::filesystem::path& dir, const std::filesystem::path& partial,
                  const std::filesystem::path& card, const std::string& body) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return AppError::io(ec.message());
    auto lock = card_write_locks().for_path(card);
    std::lock_guard held(*lock);
    ZV_TRY(write_whole_file(partial, body));
    std::filesystem::rename(partial, card, ec);
    if (ec) return AppError::io(ec.message());
    return {};
}

// One attempt: the request, at most one renewal and resend, the checks.
Result<std::string> attempt_card_download(ApiClient& api, const std::string& order_id, std::stop_token stop) {
    const std::string path = api_path::orders_summary(order_id);
    ZV_TRY_ASSIGN(http::Response answer, api.send_request("GET", path, std::nullopt, stop));
    if (answer.status == 401) {
        ZV_TRY(api.refresh_tokens(stop));
        // A second 401 is not renewed again here: it fails this attempt.
        ZV_TRY_ASSIGN(answer, api.send_request("GET", path, std::nullopt, stop));
    }
    if (answer.status < 200 || answer.status > 299) {
        return AppError::api(fmt::format("Serwer zwrócił błąd {} przy pobieraniu dokumentu.", answer.status));
    }
    if (answer.body.size() > kMaxCardBytes)
        return AppError::api(fmt::format("Karta zamówienia jest zbyt duża (ponad {} MiB).", kMaxCardBytes >> 20));
    ZV_TRY(ensure_pdf_body(answer.body));
    return std::move(answer.body);
}

}  // namespace

std::filesystem::path card_cache_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "summaries"; }

std::filesystem::path card_file_path(const std::filesystem::path& app_data_dir, std::string_view order_id) {
    return card_cache_dir(app_data_dir) / card_file_name(order_id);
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) continue;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(b));
    }
    return out;
}

Status ensure_pdf_body(std::string_view body) {
    if (body.starts_with("%PDF-")) return {};
    const std::string preview = strip_control_chars(utf8_lossy(body.substr(0, kPreviewBytes)));
    return AppError::api(fmt::format("Serwer nie zwrócił poprawnego PDF. Odpowiedź: {}", preview));
}

Result<std::filesystem::path> fetch_card_pdf(const std::filesystem::path& app_data_dir, const std::string& order_id,
                                             bool refresh, ApiClient& api, std::stop_token stop) {
    const std::filesystem::path dir = card_cache_dir(app_data_dir);
    const std::filesystem::path card = dir / card_file_name(order_id);
    if (!refresh && is_existing_file(card)) return card;

    std::optional<AppError> last_error;
    std::string body;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1 && !sleep_for(stop, kPauseBetweenAttempts)) break;
        Result<std::string> got = attempt_card_download(api, order_id, stop);
        if (got.ok()) {
            body = std::move(got).value();
            last_error.reset();
            break;
        }
        if (got.error().kind() == AppError::Kind::AuthExpired) return got.error();
        log::warn(kSummaryTarget, "Karta {}, próba {}: {}", order_id, attempt, got.error().message());
        last_error = got.error();
    }
    if (last_error) return *last_error;

    const std::filesystem::path partial = dir / card_partial_file_name(order_id);
    ZV_TRY(spawn_blocking([dir, partial, card, body = std::move(body)]() { return store_card(dir, partial, card, body); })
               .wait());
    return card;
}

}  // namespace zv
