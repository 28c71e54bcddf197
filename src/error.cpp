/*
 * Builds AppError values through one named constructor per Kind and renders them in three ways.
 * code() gives the machine tag the page switches on, message() the user-facing text, and
 * debug_fmt() a variant-style form. to_json() joins code and message and adds retryAfter for
 * Throttled only. Only throttled() sets retry_after_ and only db() sets db_code_; every other kind
 * leaves both at zero.
 */
#include "error.h"

namespace zv {

AppError AppError::api(std::string t) { return {Kind::Api, std::move(t)}; }
AppError AppError::auth_expired() { return {Kind::AuthExpired, {}}; }
// The text stays empty and message() uses a fixed sentence, so the seconds reach the page only
// through retryAfter in to_json().
AppError AppError::throttled(std::uint64_t secs) {
    AppError e{Kind::Throttled, {}};
    e.retry_after_ = secs;
    return e;
}
AppError AppError::terminal(std::string t) { return {Kind::Terminal, std::move(t)}; }
AppError AppError::http(std::string inner) { return {Kind::Http, std::move(inner)}; }
// The code is kept apart from the text: message() shows only the text, while debug_fmt() shows
// both, e.g. db(5, "locked") gives "Db(code 5: locked)".
AppError AppError::db(int code, std::string inner) {
    AppError e{Kind::Db, std::move(inner)};
    e.db_code_ = code;
    return e;
}
AppError AppError::io(std::string inner) { return {Kind::Io, std::move(inner)}; }
AppError AppError::folder_unavailable(std::string t) { return {Kind::FolderUnavailable, std::move(t)}; }
AppError AppError::other(std::string t) { return {Kind::Other, std::move(t)}; }

// Both helpers build Other errors, so code() reports "other" and message() returns their text
// unchanged.
AppError AppError::blocking_task(const std::string& description) {
    return other("blocking task: " + description);
}
AppError AppError::poisoned_lock() { return other("poisoned lock: another task failed inside"); }

// The return after the switch is reached only by a Kind value outside the listed enumerators.
const char* AppError::code() const {
    switch (kind_) {
        case Kind::Api: return "api";
        case Kind::AuthExpired: return "auth_expired";
        case Kind::Throttled: return "throttled";
        case Kind::Terminal: return "terminal";
        case Kind::Http: return "http";
        case Kind::Db: return "db";
        case Kind::Io: return "io";
        case Kind::FolderUnavailable: return "folder_unavailable";
        case Kind::Other: return "other";
    }
    return "other";
}

// AuthExpired and Throttled ignore text_ entirely; Api, Terminal and Other show it with no prefix.
std::string AppError::message() const {
    switch (kind_) {
        case Kind::AuthExpired: return "Sesja wygasła. Zaloguj się ponownie.";
        case Kind::Throttled: return "Limit prób pobierania tego pliku został przekroczony.";
        case Kind::Http: return "Błąd połączenia: " + text_;
        case Kind::Db: return "Błąd bazy danych: " + text_;
        case Kind::Io: return "Błąd pliku: " + text_;
        case Kind::FolderUnavailable: return "Folder pobierania jest niedostępny: " + text_;
        case Kind::Api:
        case Kind::Terminal:
        case Kind::Other: return text_;
    }
    return text_;
}

Json AppError::to_json() const {
    Json j = Json::object();
    j["code"] = code();
    j["message"] = message();
    // retryAfter comes last, after code and message, because the ordered Json keeps the order of
    // assignment.
    if (kind_ == Kind::Throttled) j["retryAfter"] = retry_after_;
    return j;
}

// Only the wrapping kinds answer here, e.g. http("timeout") gives "timeout" but api("x") gives
// nullopt even though its text is set.
std::optional<std::string> AppError::source() const {
    if (kind_ == Kind::Http || kind_ == Kind::Db || kind_ == Kind::Io) return text_;
    return std::nullopt;
}

// Api, Terminal, FolderUnavailable and Other put their text in quotes; Http, Db and Io show the
// inner text bare.
std::string AppError::debug_fmt() const {
    switch (kind_) {
        case Kind::Api: return "Api(\"" + text_ + "\")";
        case Kind::AuthExpired: return "AuthExpired";
        case Kind::Throttled: return "Throttled { retry_after_secs: " + std::to_string(retry_after_) + " }";
        case Kind::Terminal: return "Terminal(\"" + text_ + "\")";
        case Kind::Http: return "Http(" + text_ + ")";
        case Kind::Db: return "Db(code " + std::to_string(db_code_) + ": " + text_ + ")";
        case Kind::Io: return "Io(" + text_ + ")";
        case Kind::FolderUnavailable: return "FolderUnavailable(\"" + text_ + "\")";
        case Kind::Other: return "Other(\"" + text_ + "\")";
    }
    return "Other";
}

}  // namespace zv
