// The sample media files under /media/: video/STEM.mp4, audio/STEM.mp3, images/STEM.jpg.
#include <algorithm>
#include <fstream>

#include "service/detail/byte_ranges.h"
#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;

namespace {

// The folder is both the second path segment of the URL and the subfolder on disk; the extension
// includes its dot.
struct MediaKind {
    const char* folder;
    const char* extension;
    const char* contentType;
};

// Folder and extension must match in the same row, so an .mp3 name under video/ finds no kind.
constexpr MediaKind kKinds[] = {
    {"video", ".mp4", "video/mp4"},
    {"audio", ".mp3", "audio/mpeg"},
    {"images", ".jpg", "image/jpeg"},
};

// One boundary for every multipart answer, long enough that no media file holds it by chance.
constexpr const char* kBoundary = "plok-sample-byteranges-7d41b2";

// Returns fewer bytes than asked for when the file ends early, and an empty string when nothing
// could be read. The clear() is needed because a short read leaves the stream failed, and every
// later seek on it would fail too when several ranges are read in turn.
std::string ReadSlice(std::ifstream& file, std::uint64_t first, std::uint64_t length) {
    std::string bytes(length, '\0');
    file.clear();
    file.seekg(static_cast<std::streamoff>(first));
    file.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// Both ends are inclusive: first 0 and last 99 of a 500-byte file give "bytes 0-99/500".
std::string ContentRange(const detail::ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
           std::to_string(size);
}

}  // namespace

// Claims every path whose first segment is "media", including malformed ones, so those end in a
// 404 here and no other route group sees them. The name is checked before the method, and the
// method before the disk is touched.
bool SampleService::Impl::RouteMedia(Exchange& ex) {
    const auto& s = ex.target.segments;
    if (s.empty() || s[0] != "media") {
        return false;
    }
    auto& res = ex.res;
    const MediaKind* kind = nullptr;
    std::string stem;
    // media/video/a.mp4 gives the video kind and the stem "a". With any other number of segments
    // the kind stays null, which the check below turns into a 404.
    if (s.size() == 3) {
        for (const MediaKind& k : kKinds) {
            if (s[1] == k.folder && s[2].ends_with(k.extension)) {
                kind = &k;
                stem = s[2].substr(0, s[2].size() - std::string_view(k.extension).size());
            }
        }
    }
    // Only names of the pool are served, so no request can reach another file.
    bool known = std::any_of(MediaPool().begin(), MediaPool().end(),
                             [&](const MediaEntry& entry) { return entry.stem == stem; });
    // An unknown name answers 404 whatever the method is; the 405 below is only for names that
    // exist in the pool.
    if (kind == nullptr || !known || options.mediaDir.empty()) {
        detail::SendError(res, 404, "not_found", "no such media file");
        return true;
    }
    if (ex.req.method != "GET" && ex.req.method != "HEAD") {
        res.SetHeader("Allow", "GET, HEAD");
        detail::SendError(res, 405, "method_not_allowed", "media files are read with GET");
        return true;
    }
    auto path = options.mediaDir / kind->folder / (stem + kind->extension);
    std::ifstream file(path, std::ios::binary);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    // A pool name does not promise a file on disk. Both results are needed: the stream for the
    // bytes, and the size for resolving ranges and for the headers.
    if (!file || ec) {
        detail::SendError(res, 404, "not_found",
                          "the media file is not there (run scripts/gen_media)");
        return true;
    }
    res.SetHeader("Accept-Ranges", "bytes");
    res.SetHeader("Cache-Control", "public, max-age=3600");
    const std::string rangeHeader = ex.req.Header("Range");
    // A whole answer is a plain 200 even if the client sent a Range header.
    if (ex.wholeBody || rangeHeader.empty()) {
        res.status = 200;
        res.SetContent(ReadSlice(file, 0, size), kind->contentType);
        return true;
    }
    auto ranges = detail::ResolveRanges(rangeHeader, size);
    if (!ranges) {
        res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
        detail::SendError(res, 416, "range_not_satisfiable",
                          "the range lies outside the file, or asks for too many pieces");
        return true;
    }
    if (ranges->size() == 1) {
        // A single range is sent as bare bytes with its position in the header. The + 1 follows
        // from the inclusive end: 0 to 99 is 100 bytes.
        const detail::ByteRange& range = ranges->front();
        res.status = 206;
        res.SetHeader("Content-Range", ContentRange(range, size));
        res.SetContent(ReadSlice(file, range.first, range.last - range.first + 1),
                       kind->contentType);
        return true;
    }
    // Each part is a delimiter line, its own type and range, a blank line, the bytes and a line
    // break. The delimiter with two trailing dashes closes the body.
    std::string body;
    for (const detail::ByteRange& range : *ranges) {
        body += std::string("--") + kBoundary + "\r\nContent-Type: " + kind->contentType +
                "\r\nContent-Range: " + ContentRange(range, size) + "\r\n\r\n";
        body += ReadSlice(file, range.first, range.last - range.first + 1);
        body += "\r\n";
    }
    body += std::string("--") + kBoundary + "--\r\n";
    // The parts' own heads can outweigh a small file: never answer more than twice its bytes.
    if (body.size() > 2 * size) {
        // Two one-byte ranges, 0-0 and 5-5, of a 100-byte mp4 would make a body of 221 bytes, over
        // the limit of 200, so the whole file goes out with status 200 instead.
        res.status = 200;
        res.SetContent(ReadSlice(file, 0, size), kind->contentType);
        return true;
    }
    // The answer itself has no Content-Range here, since each part names its own.
    res.status = 206;
    res.SetContent(std::move(body), std::string("multipart/byteranges; boundary=") + kBoundary);
    return true;
}

// A clip's public page, the link the player shares and opens: its title and its video.
bool SampleService::Impl::RouteView(Exchange& ex) {
    const auto& s = ex.target.segments;
    if (s.empty() || s[0] != "view") {
        return false;
    }
    // A path with any other number of segments is treated like an unknown clip and gets the same
    // 404.
    const ClipInfo* clip = s.size() == 2 ? ex.Snapshot().FindClip(s[1]) : nullptr;
    if (clip == nullptr) {
        detail::SendError(ex.res, 404, "not_found", "no such clip");
        return true;
    }
    // Escaped once and used in both the title and the heading, because a clip's title is free
    // text.
    const std::string heading = detail::HtmlEscape(clip->title);
    // The clip stores an index into the media pool, and the stem found there names the file that
    // RouteMedia serves.
    const std::string& stem = MediaPool()[clip->media].stem;
    ex.res.status = 200;
    ex.res.SetContent(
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
