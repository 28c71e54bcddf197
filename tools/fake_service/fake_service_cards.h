// The order card endpoint of the stand-in service and the scripted failures
// the card tests use.
//
//   GET orders/summary/{id}   the order's card: a small real one-page PDF
//                             (make_card_pdf), for a signed-in user; 404 when
//                             the service has no such order.
#pragma once

#include <string>
#include <string_view>

#include "fake_service/card_pdf.h"
#include "fake_service/fake_service.h"

namespace zv::fake {

// The card request's path as the service records it (the id decoded).
inline std::string card_request_path(std::string_view order_id) {
    return "orders/summary/" + std::string(order_id);
}

inline constexpr const char* kCardHtmlPage =
    "<!DOCTYPE html>\n<html>\n<head><title>Przerwa techniczna</title></head>\n"
    "<body>\n\t<h1>Serwis chwilowo niedostępny</h1>\n\t<p>Spróbuj ponownie za kilka minut.</p>\n</body>\n</html>\n";

// The card answered with an HTML page (status 200) instead of the PDF.
inline FaultRule card_html_instead_of_pdf(std::string_view order_id, int times = 1,
                                          std::string html = kCardHtmlPage) {
    FaultRule r;
    r.path = card_request_path(order_id);
    r.fault = Fault::HttpStatus;
    r.http_status = 200;
    r.body = std::move(html);
    r.times = times;
    return r;
}

// The card answered with a bare status (500, 302, ...).
inline FaultRule card_status(std::string_view order_id, int status, int times = 1) {
    FaultRule r;
    r.path = card_request_path(order_id);
    r.fault = Fault::HttpStatus;
    r.http_status = status;
    r.body = "<html><body>" + std::to_string(status) + "</body></html>";
    r.times = times;
    return r;
}

// The card request refused as unauthorised (the token is stale).
inline FaultRule card_unauthorized(std::string_view order_id, int times = 1) {
    FaultRule r;
    r.path = card_request_path(order_id);
    r.fault = Fault::Unauthorized;
    r.times = times;
    return r;
}

}  // namespace zv::fake
