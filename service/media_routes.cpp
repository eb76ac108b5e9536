// The sample media files under /media/: video/STEM.mp4, audio/STEM.mp3, images/STEM.jpg.
#include <fstream>
#include <memory>

#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;

namespace {

struct MediaKind {
    const char* folder;
    const char* extension;
    const char* contentType;
};

constexpr MediaKind kKinds[] = {
    {"video", ".mp4", "video/mp4"},
    {"audio", ".mp3", "audio/mpeg"},
    {"images", ".jpg", "image/jpeg"},
};

}  // namespace

bool SampleService::Impl::RouteMedia(Exchange& ex) {
    const auto& s = ex.target.segments;
    if (s.empty() || s[0] != "media") {
        return false;
    }
    auto& res = ex.res;
    const MediaKind* kind = nullptr;
    std::string stem;
    if (s.size() == 3) {
        for (const MediaKind& k : kKinds) {
            if (s[1] == k.folder && s[2].ends_with(k.extension)) {
                kind = &k;
                stem = s[2].substr(0, s[2].size() - std::string_view(k.extension).size());
            }
        }
    }
    // Only names of the pool are served, so no request can reach another file.
    bool known = false;
    for (const MediaEntry& entry : MediaPool()) {
        known = known || entry.stem == stem;
    }
    if (kind == nullptr || !known || options.mediaDir.empty()) {
        detail::SendError(res, 404, "not_found", "no such media file");
        return true;
    }
    if (ex.req.method != "GET" && ex.req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        detail::SendError(res, 405, "method_not_allowed", "media files are read with GET");
        return true;
    }
    auto path = options.mediaDir / kind->folder / (stem + kind->extension);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!*file || ec) {
        detail::SendError(res, 404, "not_found",
                          "the media file is not there (run scripts/gen_media)");
        return true;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "public, max-age=3600");
    // The library trusts the ranges as sent: one that starts past the end is refused here, and
    // one that ends past it is cut to the file. The request object is the library's own mutable
    // one, handed to handlers as const.
    auto& ranges = const_cast<httplib::Request&>(ex.req).ranges;
    for (auto& [first, last] : ranges) {
        if (first < 0 && last > static_cast<ssize_t>(size)) {
            last = static_cast<ssize_t>(size);
        } else if (first >= 0 && (last < 0 || last >= static_cast<ssize_t>(size))) {
            last = static_cast<ssize_t>(size) - 1;
        }
    }
    bool satisfiable = true;
    for (const auto& [first, last] : ranges) {
        satisfiable = satisfiable && (first < 0 ? last > 0
                                                : static_cast<std::uintmax_t>(first) < size &&
                                                      (last < 0 || last >= first));
    }
    if (!satisfiable && !ex.wholeBody) {
        ranges.clear();  // else the library cuts the error body by the same range
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        detail::SendError(res, 416, "range_not_satisfiable", "the range lies outside the file");
        return true;
    }
    if (ex.wholeBody) {
        std::string bytes(size, '\0');
        file->read(bytes.data(), static_cast<std::streamsize>(size));
        res.status = 200;
        res.set_content(bytes, kind->contentType);
        return true;
    }
    // The status stays unset so that the library answers 206 with Content-Range for a range.
    res.set_content_provider(
        size, kind->contentType,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char chunk[64 * 1024];
            file->clear();
            file->seekg(static_cast<std::streamoff>(offset));
            std::size_t want = std::min(length, sizeof chunk);
            file->read(chunk, static_cast<std::streamsize>(want));
            std::streamsize got = file->gcount();
            return got > 0 && sink.write(chunk, static_cast<std::size_t>(got));
        });
    return true;
}

// A clip's public page, the link the player shares and opens: its title and its video.
bool SampleService::Impl::RouteView(Exchange& ex) {
    const auto& s = ex.target.segments;
    if (s.empty() || s[0] != "view") {
        return false;
    }
    std::string title;
    std::string stem;
    {
        std::lock_guard lock(catalogueMutex);
        const ClipInfo* clip = s.size() == 2 ? catalogue.FindClip(s[1]) : nullptr;
        if (clip != nullptr) {
            title = clip->title;
            stem = MediaPool()[clip->media].stem;
        }
    }
    if (stem.empty()) {
        detail::SendError(ex.res, 404, "not_found", "no such clip");
        return true;
    }
    const std::string heading = detail::HtmlEscape(title);
    ex.res.status = 200;
    ex.res.set_content(
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + heading +
            "</title></head>\n<body style=\"background:#111;color:#eee;font-family:sans-serif\">\n"
            "<h1>" +
            heading + "</h1>\n<video src=\"/media/video/" + stem +
            ".mp4\" controls autoplay loop playsinline style=\"max-width:100%\"></video>\n"
            "</body></html>\n",
        "text/html; charset=utf-8");
    return true;
}

}  // namespace PlokSample
