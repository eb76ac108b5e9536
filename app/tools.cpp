/*
 * Strict text-to-float parsing, plus a direct hand-over of JSON text to the client library's
 * re-indenter.
 */
#include "app/tools.h"

#include <charconv>
#include <stdexcept>

#include "api_client/json.h"

namespace App {

float tools::GetFloat(std::string_view value) {
    std::string_view text = value;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // from_chars accepts a minus but no plus, so one plus is dropped here; a second, as in "++1",
    // still fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float result = 0;
    // from_chars never looks at the locale.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // Parsing stops at the first character that doesn't fit: "1.5x" ends before the x, which the
    // last test refuses.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
        throw std::invalid_argument("not a number: \"" + std::string(value) + "\"");
    }
    if (error == std::errc::result_out_of_range) {
        throw std::out_of_range("number beyond a float: \"" + std::string(value) + "\"");
    }
    return result;
}

std::string tools::JsonPrettify(std::string_view json) {
    return PlokApi::Json::Prettify(json);
}

}  // namespace App
