// The one error type of the core. Every fallible operation answers a value or
// an AppError; the page receives it as {"code","message"[,"retryAfter"]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json.h"

namespace zv {

class AppError {
public:
    // Order matters: it is the order of the variants towards the page.
    enum class Kind { Api, AuthExpired, Throttled, Terminal, Http, Db, Io, FolderUnavailable, Other };

    static AppError api(std::string text);
    static AppError auth_expired();
    static AppError throttled(std::uint64_t retry_after_secs);
    static AppError terminal(std::string text);
    // `inner` is the HTTP client's own error text (libcurl's message).
    static AppError http(std::string inner);
    // SQLite result code and message.
    static AppError db(int code, std::string inner);
    // `inner` is the operating system's text for the failure.
    static AppError io(std::string inner);
    static AppError folder_unavailable(std::string text);
    static AppError other(std::string text);

    // The general texts used with Other throughout the core.
    static AppError blocking_task(const std::string& description);
    static AppError poisoned_lock();

    Kind kind() const { return kind_; }
    const char* code() const;
    // The user-facing (Polish) text; the display form in every log and payload.
    std::string message() const;
    Json to_json() const;
    // The wrapped error of Http, Db and Io; nothing for the others.
    std::optional<std::string> source() const;
    std::string debug_fmt() const;

    std::uint64_t retry_after_secs() const { return retry_after_; }
    int db_code() const { return db_code_; }
    // The carried text (Api, Terminal, FolderUnavailable, Other) or inner text.
    const std::string& text() const { return text_; }

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::uint64_t retry_after_ = 0;
    int db_code_ = 0;
};

}  // namespace zv
