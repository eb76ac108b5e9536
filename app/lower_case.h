#pragma once

#include <string>
#include <string_view>

namespace App {

// `text` lower-cased letter by letter with the Unicode mapping of the C.UTF-8 locale, keeping
// UTF-8 intact. Bytes that are not valid UTF-8 are copied unchanged.
std::string LowerCase(std::string_view text);

}  // namespace App
