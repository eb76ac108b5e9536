#pragma once

#include <string>

namespace PlokTest {

// A timeline page as the service writes it: `clips` clips with the ids first .. first+clips-1,
// each titled "clip ID", `duration` seconds long, with a shareable video on the discard port.
inline std::string PageOfClips(int first, int clips, int totalPages,
                               const std::string& duration = "5") {
    std::string page =
        R"({"page":1,"total_pages":)" + std::to_string(totalPages) + R"(,"per_page":25,"ploks":[)";
    for (int i = 0; i < clips; ++i) {
        const std::string id = std::to_string(first + i);
        page += (i ? "," : "") + std::string(R"({"id":)") + id + R"(,"title":"clip )" + id +
                R"(","duration":")" + duration +
                R"(","file_versions":{"share":{"default":"http://127.0.0.1:9/)" + id +
                R"(.mp4"}}})";
    }
    return page + "]}";
}

}  // namespace PlokTest
