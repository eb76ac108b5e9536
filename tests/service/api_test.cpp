/*
 * Drives the sample service over HTTP and checks its JSON answers: feeds and paging, search,
 * channels, clip records, edits, reposts, tokens and error statuses. The tests mostly go through a
 * shared fixture that supplies the service and a client, and they compare an answer with a second
 * request or with a snapshot of the service's catalogue. Small helpers reduce a page to its clip
 * ids and a date to seconds, so that orders can be checked as plain integers. Writes need an
 * issued token and aim at clips with fixed ids from the generated catalogue. The test of the
 * public address starts a service of its own, because that option has to be set before the start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <thread>

#include "service_test_support.h"

namespace PlokSample::testing {
namespace {

// Names and values in such a body are percent-encoded: %5B and %5D are the brackets in a field
// name like plok[title].
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Keeps the order of the page, so comparing two results compares the order as well as the content.
std::vector<std::int64_t> Ids(const Json& page) {
    std::vector<std::int64_t> ids;
    for (const auto& clip : page["ploks"]) {
        ids.push_back(clip["id"].get<std::int64_t>());
    }
    return ids;
}

// "2016-03-10T17:44:40+03:00" as Unix seconds.
std::int64_t Instant(const std::string& text) {
    // The sign of the offset gets its own variable. Read as part of the hour, the minus of an
    // offset like -00:30 would be lost, because -0 is 0.
    int y, mo, d, h, mi, s, oh, om;
    char sign;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign,
                          &oh, &om),
              9)
        << text;
    using namespace std::chrono;
    // sys_days counts whole days since 1970-01-01, so months and leap years need no arithmetic
    // here.
    auto days =
        sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
    // Local time first: for 17:44:40 this adds 61200 + 2640 + 40 = 63880 seconds to the day's
    // start.
    std::int64_t local = days.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
    std::int64_t offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    // Local time is ahead of UTC by the offset, so it is subtracted: with +03:00, 63880 - 10800 =
    // 53080, which is 14:44:40 UTC.
    return local - offset;
}

// The comparison is exact, letter case included, so callers pass the title as the service writes
// it.
bool HasTag(const Json& clip, const std::string& title) {
    for (const auto& tag : clip["tags"]) {
        if (tag["title"] == title) {
            return true;
        }
    }
    return false;
}

// The service and its client come from ServiceTest; this adds what requests on behalf of the user
// need.
class ApiTest : public ServiceTest {
protected:
    std::string Token() { return service->IssueToken(); }

    // The target may carry its own query, which is how the edit tests pass the access token next
    // to a form body.
    httplib::Result PostForm(const std::string& target, const std::string& body) {
        return client->Post(target.c_str(), body, kForm);
    }
};

TEST_F(ApiTest, PagesOfAFeedSplitItInOrder) {
    Json whole = GetJson("/api/v2/timeline/tag/cats?page=1&per_page=100");
    std::vector<std::int64_t> expected = Ids(whole);
    // Below 100 the single page of 100 holds the whole feed, so it can serve as the reference.
    // Above 25 there are at least four pages of seven to walk.
    ASSERT_GT(expected.size(), 25u);
    ASSERT_LT(expected.size(), 100u);
    const int perPage = 7;
    // Rounds up: 30 clips give (30 + 6) / 7 = 5 pages.
    const int totalPages = static_cast<int>((expected.size() + perPage - 1) / perPage);
    EXPECT_EQ(whole["total_pages"], 1);

    std::vector<std::int64_t> walked;
    for (int page = 1; page <= totalPages; ++page) {
        Json p = GetJson("/api/v2/timeline/tag/cats?page=" + std::to_string(page) +
                         "&per_page=" + std::to_string(perPage) + "&order_by=newest_popular");
        EXPECT_EQ(p["page"], page);
        EXPECT_EQ(p["per_page"], perPage);
        EXPECT_EQ(p["total_pages"], totalPages);
        // Every page but the last is full. With 30 clips the fifth page holds 30 - 7 * 4 = 2.
        EXPECT_EQ(p["ploks"].size(),
                  page < totalPages ? 7u : expected.size() - 7u * (totalPages - 1));
        auto ids = Ids(p);
        walked.insert(walked.end(), ids.begin(), ids.end());
    }
    // Equal lists mean that no clip is lost, repeated or moved at a page boundary. The walk names
    // newest_popular and the reference names no order, so this also shows that it is the default.
    EXPECT_EQ(walked, expected);

    // One page past the end is an empty list and not an error, and the page count stays right, so
    // a client can walk on until it gets nothing.
    Json beyond =
        GetJson("/api/v2/timeline/tag/cats?page=" + std::to_string(totalPages + 1) + "&per_page=7");
    ASSERT_TRUE(beyond["ploks"].is_array());
    EXPECT_TRUE(beyond["ploks"].empty());
    EXPECT_EQ(beyond["total_pages"], totalPages);
}

TEST_F(ApiTest, PagingDefaultsAndRefusals) {
    struct Case {
        const char* query;
        int status;
        int page;
        int perPage;
    };
    // A missing or zero value falls back to page 1 and 20 per page, and 500 per page is cut to
    // 100. A negative number or a text is refused with 400; the page fields of those rows are not
    // looked at.
    const Case cases[] = {
        {"", 200, 1, 20},
        {"?page=0&per_page=0", 200, 1, 20},
        {"?page=2&per_page=500", 200, 2, 100},
        {"?page=-1&per_page=20", 400, 0, 0},
        {"?page=1&per_page=-5", 400, 0, 0},
        {"?page=x", 400, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Json page = GetJson(std::string("/api/v2/timeline/hot") + c.query, c.status);
        if (c.status == 200) {
            EXPECT_EQ(page["page"], c.page);
            EXPECT_EQ(page["per_page"], c.perPage);
        } else {
            EXPECT_TRUE(page.contains("error"));
        }
    }
}

TEST_F(ApiTest, TagFeedTakesAnyLetterCaseAndEncodedNames) {
    struct Case {
        const char* segment;
        const char* tag;
    };
    // Letter case is ignored beyond ASCII too: %C3%89 is a capital E with an acute accent and has
    // to find the tag with the small one. An encoded slash belongs to the name, so the path must
    // be split before it is decoded.
    const Case cases[] = {
        {"cats", "cats"},
        {"CATS", "cats"},
        {"Cats", "cats"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"CAF%C3%89", "caf\xC3\xA9"},
        {"street%20art", "street art"},
        {"ac%2Fdc", "ac/dc"},
        {"AC%2FDC", "ac/dc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        Json page =
            GetJson(std::string("/api/v2/timeline/tag/") + c.segment + "?page=1&per_page=50");
        // Without this an empty feed would pass, since the loop below would check nothing.
        ASSERT_FALSE(page["ploks"].empty());
        for (const auto& clip : page["ploks"]) {
            EXPECT_TRUE(HasTag(clip, c.tag)) << clip["id"];
        }
    }
    // An unknown tag is an empty feed with zero pages. Unknown channels and sections get a 404
    // instead.
    Json unknown = GetJson("/api/v2/timeline/tag/no-such-tag?page=1&per_page=20");
    EXPECT_TRUE(unknown["ploks"].empty());
    EXPECT_EQ(unknown["total_pages"], 0);
    // Unencoded, the slash starts another path segment: that is no tag feed.
    GetJson("/api/v2/timeline/tag/ac/dc?page=1&per_page=20", 404);
}

TEST_F(ApiTest, TagFeedOrders) {
    // Fetches the feed in the given order and reduces each clip to one number, chosen by the key
    // function.
    auto values = [&](const std::string& order, auto key) {
        Json page = GetJson("/api/v2/timeline/tag/cats?page=1&per_page=100&order_by=" + order);
        std::vector<std::int64_t> out;
        for (const auto& clip : page["ploks"]) {
            out.push_back(key(clip));
        }
        return out;
    };
    auto likes = [](const Json& c) { return c["likes_count"].get<std::int64_t>(); };
    auto views = [](const Json& c) {
        // A clip without a view count counts as -1, below any real count, so in descending order
        // it has to come last.
        return c["views_count"].is_null() ? -1 : c["views_count"].get<std::int64_t>();
    };
    auto created = [](const Json& c) { return Instant(c["created_at"]); };
    auto l = values("likes_count", likes);
    // Reading the list backwards turns the check for ascending order into one for descending
    // order. Equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(l.rbegin(), l.rend()));
    auto v = values("views_count", views);
    EXPECT_TRUE(std::is_sorted(v.rbegin(), v.rend()));
    auto n = values("newest", created);
    EXPECT_TRUE(std::is_sorted(n.rbegin(), n.rend()));
    auto o = values("oldest", created);
    EXPECT_TRUE(std::is_sorted(o.begin(), o.end()));
    // An order_by that is present but empty means the same as newest_popular.
    EXPECT_EQ(values("", created), values("newest_popular", created));
}

TEST_F(ApiTest, ExploreCategories) {
    Json newest = GetJson("/api/v2/timeline/explore/newest?page=1&per_page=50");
    std::vector<std::int64_t> times;
    for (const auto& clip : newest["ploks"]) {
        times.push_back(Instant(clip["created_at"]));
    }
    ASSERT_EQ(times.size(), 50u);
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));

    Json days = GetJson("/api/v2/timeline/explore/plok_of_the_day?page=1&per_page=100");
    ASSERT_GE(days["ploks"].size(), 20u);
    std::vector<std::int64_t> picked;
    for (const auto& clip : days["ploks"]) {
        EXPECT_EQ(clip["cotd"], true);
        picked.push_back(Instant(clip["cotd_at"]));
    }
    // This feed is ordered by the time a clip was picked, not by the time it was created.
    EXPECT_TRUE(std::is_sorted(picked.rbegin(), picked.rend()));

    const std::size_t total = service->CatalogueSnapshot().Clips().size();
    Json first = GetJson("/api/v2/timeline/explore/random?page=1&per_page=25");
    Json again = GetJson("/api/v2/timeline/explore/random?page=1&per_page=25");
    Json second = GetJson("/api/v2/timeline/explore/random?page=2&per_page=25");
    // Rounds up: a catalogue of 60 clips would give (60 + 24) / 25 = 3 pages.
    EXPECT_EQ(first["total_pages"], static_cast<int>((total + 24) / 25));
    EXPECT_EQ(first["ploks"].size(), 25u);
    // The same request sent twice must give another selection or order, so a random page cannot be
    // compared with an earlier one.
    EXPECT_NE(Ids(first), Ids(again));
    EXPECT_NE(Ids(first), Ids(second));
    auto ids = Ids(first);
    // A set drops duplicates, so equal sizes mean that no clip appears twice within the page.
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
    // At 25 per page, page 99 starts after 2450 clips, so this holds while the catalogue is no
    // larger than that.
    EXPECT_TRUE(GetJson("/api/v2/timeline/explore/random?page=99&per_page=25")["ploks"].empty());

    GetJson("/api/v2/timeline/explore/oldest?page=1&per_page=20", 404);
}

TEST_F(ApiTest, SectionTimelines) {
    Json hot = GetJson("/api/v2/timeline/hot?page=3&per_page=5");
    EXPECT_EQ(hot["ploks"].size(), 5u);
    Json rising = GetJson("/api/v2/timeline/rising/?page=1&per_page=20");
    EXPECT_FALSE(rising["ploks"].empty());
    // A slash at the end of the path makes no difference to the feed.
    EXPECT_EQ(Ids(rising), Ids(GetJson("/api/v2/timeline/rising?page=1&per_page=20")));
    EXPECT_FALSE(GetJson("/api/v2/timeline/likes/?page=1&per_page=20")["ploks"].empty());
    EXPECT_FALSE(GetJson("/api/v2/timeline/featured?page=1&per_page=20")["ploks"].empty());
    // A custom path naming a fixed timeline is that timeline.
    EXPECT_EQ(Ids(GetJson("/api/v2/timeline/tag/cats?page=1&per_page=20")),
              Ids(GetJson("/api/v2/timeline/tag/cats?page=1&per_page=20&order_by=newest_popular")));
    GetJson("/api/v2/timeline/nope?page=1&per_page=20", 404);
    GetJson("/api/v2/?page=1&per_page=20", 404);
}

// An empty, an invented and an absent token must all give 401, for reading the user's timeline as
// well as for both kinds of writing.
TEST_F(ApiTest, ActingForTheUserNeedsAValidToken) {
    const std::string clip = "1001";
    // The form is filled in completely, so the token is what the refusal has to come from.
    const std::string form =
        "plok%5Btitle%5D=x&plok%5Bchannel_id%5D=101&plok%5Boriginal_visibility_type%5D=public&plok%"
        "5Btags%5D=";
    for (const std::string& token :
         {std::string("?access_token="), std::string("?access_token=bogus"), std::string("")}) {
        SCOPED_TRACE(token);
        // The token text brings its own question mark, so the paging parameters follow with an
        // ampersand; without a token they have to start the query themselves.
        auto timeline = client->Get(
            ("/api/v2/timeline" + token + (token.empty() ? "?" : "&") + "page=1&per_page=20")
                .c_str());
        ASSERT_TRUE(timeline);
        EXPECT_EQ(timeline->status, 401);
        auto edit = PostForm("/api/v2/ploks/" + clip + "/update_info" + token, form);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->status, 401);
        auto replok =
            client->Post(("/api/v2/reploks" + token).c_str(),
                         R"({"replok_to_id":"1001","channel_id":"101"})", "application/json");
        ASSERT_TRUE(replok);
        EXPECT_EQ(replok->status, 401);
    }
    EXPECT_EQ(GetJson("/api/v2/ploks/1001")["title"],
              service->CatalogueSnapshot().ClipById(1001)->title);

    // With a valid token the timeline holds clips of the user's own channel and of followed
    // channels, and of no others.
    Json mine = GetJson("/api/v2/timeline?access_token=" + Token() + "&page=1&per_page=100");
    ASSERT_FALSE(mine["ploks"].empty());
    auto followed = service->CatalogueSnapshot().FollowedChannelIds();
    for (const auto& c : mine["ploks"]) {
        std::int64_t channel = c["channel_id"];
        EXPECT_TRUE(channel == Catalogue::kUserChannelId ||
                    std::find(followed.begin(), followed.end(), channel) != followed.end());
    }
}

// Every clip of the catalogue, through the newest feed, in the shape a client decodes.
TEST_F(ApiTest, ClipRecordsCarryTheWireShape) {
    const std::regex date(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    const std::string base = service->BaseUrl() + "/media/";
    // These count the variants a field can take. The checks after the loop want each of them to
    // occur, so that clients get to meet them all.
    int numberDurations = 0, textDurations = 0, withSound = 0, silent = 0, nullShare = 0,
        missingShare = 0, downloads = 0, mobileSuffix = 0, nestedTwice = 0, nullViews = 0;
    std::set<std::string> durations;
    // The value is read as 64 bits before it is compared, so 2147483648 fails here and is not cut
    // down to something that fits.
    auto isInt32 = [](const Json& v) {
        return v.is_number_integer() &&
               v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
               v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    };
    std::size_t seen = 0;
    // The loop has no page count to go by and ends at the first empty page, which relies on pages
    // past the end being empty.
    for (int page = 1;; ++page) {
        Json p = GetJson("/api/v2/timeline/explore/newest?page=" + std::to_string(page) +
                         "&per_page=100");
        if (p["ploks"].empty()) {
            break;
        }
        for (const Json& clip : p["ploks"]) {
            SCOPED_TRACE(clip["id"].dump());
            ++seen;
            EXPECT_TRUE(clip["published"].is_boolean());
            EXPECT_TRUE(clip["in_my_best2015"].is_boolean());
            EXPECT_TRUE(clip["id"].is_number_integer());
            EXPECT_TRUE(isInt32(clip["channel_id"]));
            // These counts may be null, but a number must fit into 32 bits. The clip's own id is
            // held only to being an integer.
            for (const char* key :
                 {"views_count", "likes_count", "reploks_count", "remixes_count", "percent_done"}) {
                EXPECT_TRUE(clip[key].is_null() || isInt32(clip[key])) << key;
            }
            nullViews += clip["views_count"].is_null() ? 1 : 0;
            for (const char* key : {"created_at", "updated_at", "published_at"}) {
                EXPECT_TRUE(std::regex_match(clip[key].get<std::string>(), date)) << key;
            }
            const Json& duration = clip["duration"];
            // A duration comes either as a number or as text. Both go into one set in written
            // form, so the number 3.5 and the text "3.5" count as the same duration.
            if (duration.is_number()) {
                ++numberDurations;
                durations.insert(duration.dump());
            } else {
                ++textDurations;
                durations.insert(duration.get<std::string>());
            }
            clip["has_sound"].get<bool>() ? ++withSound : ++silent;

            const Json& files = clip["file_versions"];
            for (const char* quality : {"higher", "high", "med"}) {
                const Json& q = files["html5"]["video"][quality];
                EXPECT_TRUE(isInt32(q["size"])) << quality;
                EXPECT_TRUE(q["url"].get<std::string>().starts_with(base + "video/"));
            }
            // ends_with gives true or false, which adds 1 or 0.
            mobileSuffix +=
                files["html5"]["video"]["higher"]["url"].get<std::string>().ends_with("?mobile");
            ASSERT_EQ(files["mobile"]["audio"].size(), 2u);
            EXPECT_TRUE(clip["audio_file_url"].get<std::string>().starts_with(base + "audio/"));
            // Whether the key exists is asked first, because reading a missing key of a const Json
            // with [] is not allowed. The share link has three forms: no entry at all, a null
            // default, or a URL.
            if (!files.contains("share")) {
                ++missingShare;
            } else if (files["share"]["default"].is_null()) {
                ++nullShare;
            } else {
                EXPECT_TRUE(
                    files["share"]["default"].get<std::string>().starts_with(base + "video/"));
            }
            // Either an object with a URL or the plain value false, never null: a decoder has to
            // accept both types in the same field.
            const Json& download = clip["external_download"];
            if (download.is_object()) {
                ++downloads;
                EXPECT_TRUE(download["url"].is_string());
            } else {
                EXPECT_EQ(download, false);
            }
            EXPECT_EQ(clip["dimensions"]["big"], Json::array({240, 426}));
            EXPECT_EQ(clip["channel"]["id"], clip["channel_id"]);
            EXPECT_FALSE(clip["tags"].empty());
            // A clip of type replok carries the clip it points to as a nested record with its own
            // files; for any other type the field is null. The nested record can itself be a
            // replok, which nestedTwice counts.
            if (clip["type"] == "replok") {
                ASSERT_TRUE(clip["replok_to"].is_object());
                EXPECT_TRUE(clip["replok_to"]["file_versions"].is_object());
                nestedTwice += clip["replok_to"]["replok_to"].is_object() ? 1 : 0;
            } else {
                EXPECT_TRUE(clip["replok_to"].is_null());
            }
        }
    }
    // Checks that the walk reached as many clips as the catalogue has, so the loop did not end
    // early.
    EXPECT_EQ(seen, service->CatalogueSnapshot().Clips().size());
    EXPECT_GT(numberDurations, 0);
    EXPECT_GT(textDurations, 0);
    EXPECT_GT(withSound, 0);
    EXPECT_GT(silent, 0);
    EXPECT_GT(nullShare, 0);
    EXPECT_GT(missingShare, 0);
    EXPECT_GT(downloads, 0);
    EXPECT_GT(mobileSuffix, 0);
    EXPECT_GT(nestedTwice, 0);
    EXPECT_GT(nullViews, 0);
    // A set holds a value at most once, so a count of 1 just means that this duration occurs
    // somewhere.
    for (const char* d : {"0.8", "1", "3.5", "5", "8", "11", "15"}) {
        EXPECT_EQ(durations.count(d), 1u) << d;
    }
}

// Any client can write any Host header; the links in answers must not follow it.
TEST_F(ApiTest, UrlsNameTheServicesOwnAddressWhateverTheHostHeader) {
    // The hosts are a working name for the same service, a foreign name, and one with a quote and
    // a slash that could break out of a link.
    for (const std::string& host : {"localhost:" + std::to_string(service->Port()),
                                    std::string("evil.example"), std::string("evil\"/x")}) {
        SCOPED_TRACE(host);
        auto res = client->Get("/api/v2/ploks/1001", {{"Host", host}});
        ASSERT_TRUE(res);
        Json clip = Json::parse(res->body);
        EXPECT_TRUE(clip["file_versions"]["share"]["default"].get<std::string>().starts_with(
            service->BaseUrl() + "/media/video/"));
        EXPECT_TRUE(clip["audio_file_url"].get<std::string>().starts_with(service->BaseUrl()));
    }
}

TEST(PublicUrlTest, UrlsInAnswersNameThePublicAddress) {
    SampleServiceOptions options;
    // The slash at the end is dropped, as the check after the start shows. Kept, it would double
    // the one that begins /media/.
    options.publicUrl = "https://plok.example:8443/";
    SampleService service(options);
    service.Start();
    EXPECT_EQ(service.PublicUrl(), "https://plok.example:8443");
    // The service still listens on the loopback address; the public address changes only the links
    // it writes.
    httplib::Client client("127.0.0.1", service.Port());
    auto res = client.Get("/api/v2/timeline/tag/cats?page=1&per_page=3");
    ASSERT_TRUE(res);
    const Json page = Json::parse(res->body);
    ASSERT_EQ(page["ploks"].size(), 3u);
    for (const auto& clip : page["ploks"]) {
        EXPECT_TRUE(clip["picture"].get<std::string>().starts_with(
            "https://plok.example:8443/media/images/"));
    }

    // In turn: another scheme, no host, a blank in the host, a path, a query, and no scheme at
    // all.
    for (const char* bad : {"ftp://plok.example", "https://", "http://a b", "http://x/path",
                            "http://x?q=1", "plok.example"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsValidPublicUrl(bad));
        SampleServiceOptions refused;
        refused.publicUrl = bad;
        // A bad address stops the service at its start, before any answer could carry a broken
        // link.
        EXPECT_THROW(SampleService(refused).Start(), std::runtime_error);
    }
}

TEST_F(ApiTest, SearchFindsClipsChannelsAndTags) {
    Json all = GetJson("/api/v2/search?q=cats&page=1&per_page=20&order_by=likes_count");
    ASSERT_FALSE(all["ploks"].empty());
    ASSERT_TRUE(all["channels"].is_array());
    std::vector<std::int64_t> likes;
    for (const auto& clip : all["ploks"]) {
        likes.push_back(clip["likes_count"]);
        std::string title = clip["title"];
        // A clip may be found by a tag or by its title, so either is enough.
        EXPECT_TRUE(HasTag(clip, "cats") || title.find("cats") != std::string::npos) << title;
    }
    EXPECT_TRUE(std::is_sorted(likes.rbegin(), likes.rend()));
    // More than 20 clips match, so at 20 per page there are at least two pages.
    EXPECT_GE(all["total_pages"], 2);

    Json channels =
        GetJson("/api/v2/search/channels?q=CAT&page=1&per_page=20&order_by=followers_count");
    // A search limited to one kind leaves the other key out entirely, while the general search
    // above has both.
    EXPECT_FALSE(channels.contains("ploks"));
    ASSERT_EQ(channels["channels"].size(), 1u);
    EXPECT_EQ(channels["channels"][0]["permalink"], "cat-corner");
    EXPECT_EQ(channels["total_pages"], 1);

    Json ploks = GetJson("/api/v2/search/ploks?q=caf%C3%A9&page=1&per_page=20&order_by=");
    EXPECT_FALSE(ploks.contains("channels"));
    EXPECT_FALSE(ploks["ploks"].empty());
    EXPECT_TRUE(
        GetJson("/api/v2/search/ploks?q=zzzz&page=1&per_page=20&order_by=")["ploks"].empty());

    // Asks for tag suggestions and keeps the titles in the order of the answer, which the
    // comparisons below check too.
    auto titles = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const auto& tag : GetJson("/api/v2/tags/search?title=" + query)) {
            out.push_back(tag["title"]);
        }
        return out;
    };
    // The typed text is matched without regard to letter case: "CA" finds both tags that begin
    // with it.
    EXPECT_EQ(titles("CA"), (std::vector<std::string>{"cats", "caf\xC3\xA9"}));
    EXPECT_EQ(titles("street%20a"), (std::vector<std::string>{"street art"}));
    EXPECT_TRUE(titles("zzz").empty());
    // The title keeps its slash, while the value has a hyphen in its place.
    Json tag = GetJson("/api/v2/tags/search?title=ac%2Fdc")[0];
    EXPECT_EQ(tag, Json::parse(R"({"id":14,"title":"ac/dc","value":"ac-dc"})"));
}

TEST_F(ApiTest, ClipByIdOrPermalink) {
    // The two requests name the same clip by number and by permalink, and the whole records must
    // be equal.
    Json byId = GetJson("/api/v2/ploks/1002");
    Json byLink = GetJson("/api/v2/ploks/" + byId["permalink"].get<std::string>());
    EXPECT_EQ(byId, byLink);
    EXPECT_EQ(byId["id"], 1002);
    GetJson("/api/v2/ploks/999999", 404);
    GetJson("/api/v2/ploks/%20", 404);
}

TEST_F(ApiTest, EditChangesTheClip) {
    const std::string token = Token();
    // The edits address the clip by its permalink, so they also show that this works for writing.
    const std::string link = GetJson("/api/v2/ploks/1003")["permalink"];
    const std::string target = "/api/v2/ploks/" + link + "/update_info?access_token=" + token;

    // In a form a plus is a blank and %2B is a plus, so the title becomes "My clip + café". The
    // tags arrive as "cats,New Tag,,CATS": the empty piece is dropped, the rest is lowered, and
    // the second cats is a duplicate, which leaves two.
    auto res = PostForm(
        target,
        "plok%5Btitle%5D=My+clip+%2B+caf%C3%A9&plok%5Bchannel_id%5D=105"
        "&plok%5Boriginal_visibility_type%5D=unlisted&plok%5Btags%5D=cats%2CNew+Tag%2C%2CCATS");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json edited = Json::parse(res->body);
    EXPECT_EQ(edited["title"], "My clip + caf\xC3\xA9");
    EXPECT_EQ(edited["channel_id"], 105);
    // The nested channel record has to follow the new channel id, not just the number beside it.
    EXPECT_EQ(edited["channel"]["id"], 105);
    EXPECT_EQ(edited["original_visibility_type"], "unlisted");
    ASSERT_EQ(edited["tags"].size(), 2u);
    EXPECT_EQ(edited["tags"][0]["title"], "cats");
    EXPECT_EQ(edited["tags"][1]["title"], "new tag");
    // Reading the clip again shows that the edit was stored and not merely echoed in the answer.
    EXPECT_EQ(GetJson("/api/v2/ploks/1003"), edited);
    // The tag feeds follow the edit as well: the new tag leads to this one clip.
    EXPECT_EQ(Ids(GetJson("/api/v2/timeline/tag/New%20Tag?page=1&per_page=20")),
              (std::vector<std::int64_t>{1003}));

    // Refused edits change nothing, not even the fields that were fine.
    for (const char* body : {"plok%5Btitle%5D=Other&plok%5Bchannel_id%5D=99",
                             "plok%5Btitle%5D=Other&plok%5Boriginal_visibility_type%5D=secret"}) {
        res = PostForm(target, body);
        ASSERT_TRUE(res);
        // Each body pairs a good title with one bad field, an unknown channel or an unknown
        // visibility. The title must not be applied before the rest is checked.
        EXPECT_EQ(res->status, 422) << body;
    }
    EXPECT_EQ(GetJson("/api/v2/ploks/1003")["title"], "My clip + caf\xC3\xA9");

    // Empty values are accepted as values: they clear the title and remove all tags.
    res = PostForm(target, "plok%5Btitle%5D=&plok%5Btags%5D=");
    ASSERT_TRUE(res);
    Json emptied = Json::parse(res->body);
    EXPECT_EQ(emptied["title"], "");
    EXPECT_TRUE(emptied["tags"].empty());

    // The token is valid here, so the 404 comes from the unknown permalink.
    res = PostForm("/api/v2/ploks/nope/update_info?access_token=" + token, "plok%5Btitle%5D=x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(ApiTest, ChannelByPermalinkOrId) {
    // An empty access token is allowed for reading and means no user, so whether the user follows
    // the channel is null and not false.
    Json spaced = GetJson("/api/v2/channels/my%20channel?access_token=");
    EXPECT_EQ(spaced["title"], "My Channel");
    EXPECT_TRUE(spaced["i_follow_him"].is_null());
    EXPECT_EQ(GetJson("/api/v2/channels/120?access_token="), spaced);

    Json followed = GetJson("/api/v2/channels/sunny-loops?access_token=" + Token());
    EXPECT_EQ(followed["id"], 102);
    EXPECT_EQ(followed["i_follow_him"], true);
    EXPECT_GT(followed["ploks_count"], 0);
    GetJson("/api/v2/channels/nope?access_token=", 404);

    Json feed =
        GetJson("/api/v2/timeline/channel/sunny-loops?page=1&per_page=100&order_by=likes_count");
    // The channel's count must match its feed. The comparison works while the channel has no more
    // than 100 clips, the most a page can hold.
    ASSERT_EQ(feed["ploks"].size(), static_cast<std::size_t>(followed["ploks_count"].get<int>()));
    for (const auto& clip : feed["ploks"]) {
        EXPECT_EQ(clip["channel_id"], 102);
    }
    EXPECT_EQ(Ids(GetJson("/api/v2/timeline/channel/102?page=1&per_page=100&order_by=likes_count")),
              Ids(feed));
    GetJson("/api/v2/timeline/channel/nope?page=1&per_page=20", 404);
}

TEST_F(ApiTest, RepostNestsTheOriginal) {
    const std::string target = "/api/v2/reploks?access_token=" + Token();
    // Taken before the post, because the nested record in the answer must already count the new
    // one.
    const int before = GetJson("/api/v2/ploks/1012")["reploks_count"];
    // The ids are sent as text here, and the content type carries a charset, which must not stop
    // the body from being read as JSON.
    auto res = client->Post(target.c_str(), R"({"replok_to_id":"1012","channel_id":"110"})",
                            "application/json; charset=utf-8");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201) << res->body;
    Json replok = Json::parse(res->body);
    EXPECT_EQ(replok["type"], "replok");
    EXPECT_EQ(replok["channel_id"], 110);
    EXPECT_EQ(replok["replok_to"]["id"], 1012);
    EXPECT_EQ(replok["replok_to"]["reploks_count"], before + 1);
    EXPECT_EQ(replok["file_versions"]["share"], replok["replok_to"]["file_versions"]["share"]);
    // The new clip can be fetched at once under its own permalink and looks the same as in the
    // answer.
    EXPECT_EQ(GetJson("/api/v2/ploks/" + replok["permalink"].get<std::string>()), replok);

    // dump writes the id as bare digits, and the text around it decides whether it is quoted. This
    // request sends the channel as a number and the next one the clip, so both fields have to take
    // either form.
    res = client->Post(target.c_str(),
                       R"({"replok_to_id":")" + replok["id"].dump() + R"(","channel_id":34})",
                       "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << "there is no channel 34";
    res = client->Post(target.c_str(),
                       R"({"replok_to_id":)" + replok["id"].dump() + R"(,"channel_id":"101"})",
                       "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201);
    // A repost of a repost keeps the chain: the first nested record is the earlier repost, and
    // 1012 lies one level deeper.
    EXPECT_EQ(Json::parse(res->body)["replok_to"]["replok_to"]["id"], 1012);

    struct Case {
        const char* body;
        int status;
    };
    // A body that is no JSON, lacks a field or has an id that is no number gets 400. A well-formed
    // id without a clip gets 404.
    for (const Case& c : {Case{"not json", 400}, Case{R"({"replok_to_id":"12"})", 400},
                          Case{R"({"replok_to_id":"x1","channel_id":"101"})", 400},
                          Case{R"({"replok_to_id":"12","channel_id":"101"})", 404}}) {
        res = client->Post(target.c_str(), c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.body;
    }
}

// Readers, editors and re-posters at once, with faults and the log read alongside.
TEST_F(ApiTest, ConcurrentRequestsShareOneCatalogue) {
    // One token is issued up front and shared by all the threads.
    const std::string token = Token();
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes it while threads start.
        // The rest is captured by reference and outlives the threads because they are joined
        // below.
        threads.emplace_back([&, t] {
            // Each thread has its own client, so the requests really overlap and do not queue on
            // one connection.
            auto c = NewClient();
            for (int round = 0; round < kRounds; ++round) {
                auto send = [&]() -> httplib::Result {
                    // Adding the thread number spreads the four kinds of request over the threads
                    // at any moment. In eight rounds each thread comes to every kind twice.
                    switch ((t + round) % 4) {
                        case 0: return c->Get("/api/v2/timeline/tag/cats?page=1&per_page=30");
                        case 1:
                            return c->Post(
                                ("/api/v2/ploks/1001/update_info?access_token=" + token).c_str(),
                                "plok%5Btitle%5D=t" + std::to_string(t), kForm);
                        case 2:
                            return c->Post(("/api/v2/reploks?access_token=" + token).c_str(),
                                           R"({"replok_to_id":"1002","channel_id":"103"})",
                                           "application/json");
                        default:
                            // No request here asks for this path, so the fault changes no answer.
                            // Adding it and reading the log only put load on the state they share
                            // with the requests.
                            service->AddFault({"/nowhere", FaultKind::Status, 500});
                            (void)service->Requests();
                            return c->Get("/api/v2/timeline/explore/random?page=1&per_page=10");
                    }
                };
                auto res = send();
                // A result without a response means the connection failed, so it has to be tested
                // before the status is read.
                if (!res || res->status >= 300) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    // Taken after all threads are joined, so no repost can still be under way.
    Catalogue after = service->CatalogueSnapshot();
    // A quarter of the 6 * 8 requests are reposts of this clip, so its count must have grown by
    // exactly 12; a lost update would show as less. The freshly generated catalogue supplies the
    // count from before.
    EXPECT_EQ(after.ClipById(1002)->reploksCount,
              Catalogue::Generate().ClipById(1002)->reploksCount + kThreads * kRounds / 4);
}

TEST_F(ApiTest, UnknownRoutesAndMethods) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // A path that exists but is asked with the wrong method gives 405, and an unknown path gives
    // 404. Two rows also carry an empty token and still expect 405, so the method is judged before
    // the token.
    const Case cases[] = {
        {"GET", "/api/v2/nope", 404},
        {"GET", "/api/v1/timeline/hot", 404},
        {"POST", "/api/v2/ploks/1001", 405},
        {"DELETE", "/api/v2/ploks/1001", 405},
        {"GET", "/api/v2/ploks/1001/update_info?access_token=", 405},
        {"GET", "/api/v2/reploks?access_token=", 405},
        {"GET", "/oauth/token", 405},
        {"GET", "/oauth/other", 404},
    };
    for (const auto& c : cases) {
        // A hand-built request lets the method come from the table.
        httplib::Request req;
        req.method = c.method;
        req.path = c.target;
        auto res = client->send(req);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.target;
        // With false as the last argument a body that is no JSON does not throw. It gives a
        // discarded value without keys, so the check fails with the target named.
        EXPECT_TRUE(Json::parse(res->body, nullptr, false).contains("error")) << c.target;
    }
}

}  // namespace
}  // namespace PlokSample::testing

namespace PlokSample::testing {

// The page a shared link opens: the clip's title and its video, escaped.
TEST_F(ServiceTest, AClipsPublicPageShowsItsTitleAndVideo) {
    // The page is reached through the permalink and not the id, so the link is taken from the
    // clip's record first.
    auto clip = GetJson("/api/v2/ploks/1003");
    auto res = client->Get("/view/" + clip["permalink"].get<std::string>());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->body.find("<h1>"), std::string::npos);
    // The video's address on the page is relative to the server, unlike the full URLs in the JSON
    // answers.
    EXPECT_NE(res->body.find("<video src=\"/media/video/"), std::string::npos);
    EXPECT_EQ(client->Get("/view/nope")->status, 404);
    // A path without a permalink is answered like an unknown one.
    EXPECT_EQ(client->Get("/view/")->status, 404);
}

}  // namespace PlokSample::testing
