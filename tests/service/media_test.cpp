/*
 * Covers media from the files on disk to the answers a player gets. The fixture fills a temporary
 * folder with patterned bytes before the service starts, and its tests ask for types, byte ranges,
 * HEAD answers and unknown paths over HTTP. A separate test starts the service with no folder at
 * all. The last one runs the real generator, inspects the results with ffprobe and ffmpeg, and
 * then serves them; it is skipped where those tools are absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "service_test_support.h"

namespace PlokSample::testing {
namespace {

namespace fs = std::filesystem;

// The bytes repeat only after 251 places, because 7 and 251 have no common factor, so a slice
// taken at a slightly wrong offset does not match. With salt 1 they begin 1, 8, 15; another salt
// shifts the start, which tells the three files apart.
std::string Pattern(std::size_t size, int salt) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(salt)) % 251);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed and its bytes are written out by the end of this
    // statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A media folder with stand-in bytes for the coral-1 files: range and type handling do not
// need real media.
class MediaTest : public ServiceTest {
protected:
    // The files are written while the options are being made, so they exist before a service can
    // be built from those options. Their sizes, 1000, 300 and 200, are what the tests below count
    // on.
    SampleServiceOptions Options() override {
        WriteFile(dir.Path() / "video/coral-1.mp4", Pattern(1000, 1));
        WriteFile(dir.Path() / "audio/coral-1.mp3", Pattern(300, 2));
        WriteFile(dir.Path() / "images/coral-1.jpg", Pattern(200, 3));
        SampleServiceOptions options;
        options.mediaDir = dir.Path();
        return options;
    }

    // This member is constructed after the base fixture, and Options uses it. Options must
    // therefore not be called from a base constructor.
    TempDir dir;
};

TEST_F(MediaTest, ServesEachKindWithItsType) {
    struct Case {
        const char* target;
        const char* type;
        std::string bytes;
    };
    // Two of the targets carry a query, which must not affect which file is found or its type.
    const Case cases[] = {
        {"/media/video/coral-1.mp4", "video/mp4", Pattern(1000, 1)},
        {"/media/audio/coral-1.mp3?q=low", "audio/mpeg", Pattern(300, 2)},
        {"/media/images/coral-1.jpg?v=big", "image/jpeg", Pattern(200, 3)},
    };
    for (const auto& c : cases) {
        auto res = client->Get(c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
        EXPECT_EQ(res->body, c.bytes);
    }
}

TEST_F(MediaTest, ByteRanges) {
    const std::string whole = Pattern(1000, 1);
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        std::size_t offset;
        std::size_t length;
    };
    // The last byte of the file is number 999. "bytes=-10" asks for the final ten, so it starts at
    // 1000 - 10 = 990, and an end of 5000 is pulled back to 999. A start of 1000 is already past
    // the end, which gives 416 with only the total size in Content-Range.
    const Case cases[] = {
        {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=99999999-", 416, "bytes */1000", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = client->Get("/media/video/coral-1.mp4", {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        if (c.status == 206) {
            EXPECT_EQ(res->body, whole.substr(c.offset, c.length));
        }
    }
    // The log holds one entry per range request in the order sent, so its first and last statuses
    // must be those of the first and last rows.
    const auto& log = service->Requests();
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log.front().status, 206);
    EXPECT_EQ(log.back().status, 416);
}

TEST_F(MediaTest, HeadAnswersWithoutABody) {
    auto res = client->Head("/media/video/coral-1.mp4");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The length is that of the file a GET would send, although no body follows.
    EXPECT_EQ(res->get_header_value("Content-Length"), "1000");
    EXPECT_TRUE(res->body.empty());
}

TEST_F(MediaTest, OnlyFilesOfThePoolAreServed) {
    // The rows get one thing wrong at a time: a file that is not there, a kind that does not match
    // its extension, an unknown folder, a missing name or an extra segment. The encoded rows
    // decode to ".." and to slashes inside a single segment, and neither may lead out of the
    // folder.
    for (const char* target :
         {"/media/video/coral-2.5.mp4", "/media/video/nope.mp4", "/media/video/coral-1.mp3",
          "/media/other/coral-1.mp4", "/media/video/..%2F..%2F..%2Fetc%2Fpasswd",
          "/media/video/%2E%2E", "/media/video", "/media/video/coral-1.mp4/x"}) {
        auto res = client->Get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << target;
    }
}

TEST_F(MediaTest, RecordsReportTheSizesOfTheFiles) {
    const Catalogue catalogue = service->CatalogueSnapshot();
    const auto& pool = MediaPool();
    std::int64_t id = 0;
    // A clip's media field is an index into the pool. Searching for a clip that uses coral-1 keeps
    // the test independent of which clip got which media.
    for (const auto& clip : catalogue.Clips()) {
        if (pool[clip.media].stem == "coral-1") {
            id = clip.id;
            break;
        }
    }
    // Zero means that no clip used the file, so the checks below would have nothing to look at.
    ASSERT_NE(id, 0);
    Json clip = GetJson("/api/v2/ploks/" + std::to_string(id));
    // These are the byte counts written in Options, so the record has to take them from the files.
    EXPECT_EQ(clip["file_versions"]["html5"]["video"]["higher"]["size"], 1000);
    EXPECT_EQ(clip["file_versions"]["html5"]["audio"]["med"]["size"], 300);
}

// A folder that does not exist must not stop the start: the timeline still answers 200, and only
// the media request gets 404.
TEST(MediaFolderTest, MissingFolderStillServesTheApi) {
    SampleServiceOptions options;
    options.mediaDir = "/nonexistent/plok-media";
    SampleService service(options);
    service.Start();
    httplib::Client client("127.0.0.1", service.Port());
    auto page = client.Get("/api/v2/timeline/hot?page=1&per_page=2");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto media = client.Get("/media/video/coral-1.mp4");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->status, 404);
}

// Returns standard output only and drops the exit status. A command that could not be started
// looks like one that printed nothing, so callers have to check the text itself.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        // Appending by count keeps zero bytes, which the raw picture data read below may contain.
        out.append(buffer, n);
    }
    ::pclose(pipe);
    return out;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Renders two pool entries with the real generator and checks what a player needs of them.
TEST(GeneratedMediaTest, ClipsArePlayableBrightH264WithFaststart) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    // The generator gets the output folder and the two entries to render, which keeps the run
    // short and makes it a partial one.
    const std::string script = std::string(PLOK_SOURCE_DIR) + "/scripts/gen_media";
    ASSERT_EQ(std::system(
                  ("'" + script + "' '" + dir.Path().string() + "' coral-1 lime-0.8 2>&1").c_str()),
              0);

    struct Case {
        const char* stem;
        const char* duration;
        const char* streams;
    };
    // The stream lines are joined with "|", so the second clip's single entry shows that it has no
    // sound track. ffprobe prints the fields in its own order, with width and height before the
    // pixel format, whatever order the command names them in.
    for (const Case& c : {Case{"coral-1", "1", "h264,240,426,yuv420p|aac|"},
                          Case{"lime-0.8", "0.8", "h264,240,426,yuv420p|"}}) {
        SCOPED_TRACE(c.stem);
        const fs::path video = dir.Path() / "video" / (std::string(c.stem) + ".mp4");
        std::string streams = Shell(
            "ffprobe -v error -show_entries stream=codec_name,pix_fmt,width,height "
            "-of csv=p=0 '" +
            video.string() + "' | tr '\\n' '|'");
        EXPECT_EQ(streams, c.streams);
        std::string seconds = Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                    video.string() + "'");
        // Containers round to whole frames, so the length may be off by 0.05: for 0.8 seconds,
        // 0.75 to 0.85 passes.
        EXPECT_NEAR(std::stod(seconds), std::stod(c.duration), 0.05);

        // Faststart: the index comes before the media data, so playback starts before the end.
        std::string bytes = ReadFile(video);
        ASSERT_NE(bytes.find("moov"), std::string::npos);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

        // A frame in the middle is bright: a 12x21 grey thumbnail averages well above black.
        std::string gray = Shell("ffmpeg -v error -ss 0.4 -i '" + video.string() +
                                 "' -frames:v 1 -vf scale=12:21 -f rawvideo -pix_fmt gray -");
        // One byte per pixel makes 252 bytes. A failed ffmpeg run prints no picture and stops
        // here, before the average would divide by zero.
        ASSERT_EQ(gray.size(), 12u * 21u);
        double sum = 0;
        // Reading the bytes as unsigned matters: where char is signed, values above 127 would
        // count as negative and darken the average.
        for (unsigned char px : gray) {
            sum += px;
        }
        EXPECT_GT(sum / static_cast<double>(gray.size()), 100.0);

        // The separate audio file is expected for both clips, even for the one whose video is
        // silent.
        std::string audio =
            Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                  (dir.Path() / "audio" / (std::string(c.stem) + ".mp3")).string() + "'");
        EXPECT_EQ(audio, "mp3\n");
        EXPECT_TRUE(fs::file_size(dir.Path() / "images" / (std::string(c.stem) + ".jpg")) > 0);
    }
    EXPECT_FALSE(fs::exists(dir.Path() / ".stamp"))
        << "a partial run must not claim the whole pool";

    // Served by the service, the share URL of a clip gives the same MP4.
    SampleServiceOptions options;
    options.mediaDir = dir.Path();
    SampleService service(options);
    service.Start();
    httplib::Client client("127.0.0.1", service.Port());
    auto res = client.Get("/media/video/coral-1.mp4");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, ReadFile(dir.Path() / "video/coral-1.mp4"));
    // An MP4 box starts with four bytes of size followed by its type, so the name of the first box
    // is at offset 4.
    EXPECT_EQ(res->body.substr(4, 4), "ftyp");
}

}  // namespace
}  // namespace PlokSample::testing
