// A small, valid one-page PDF naming an order: the card the stand-in order
// service renders. Real PDF readers (and CUPS's filters) accept it: the
// cross-reference table carries the exact byte offsets.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zv::fake {

inline std::string make_card_pdf(std::string_view order_id) {
    // The text goes into a PDF string: ASCII only, with its specials escaped.
    std::string label = "Karta zamowienia ";
    for (char c : order_id) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            label.push_back('\\');
            label.push_back(c);
        } else if (u >= 0x20 && u < 0x7F) {
            label.push_back(c);
        } else {
            label.push_back('?');
        }
    }
    const std::string content = "BT /F1 18 Tf 40 140 Td (" + label + ") Tj ET\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace zv::fake
