// PlokApi end to end against the sample service on loopback.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>

#include "api_client/errors.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "service/sample_service.h"

namespace {

using namespace PlokApi;
using PlokSample::Fault;
using PlokSample::FaultKind;

// gtest constructs a new fixture for each TEST_F, so every test talks to its own SampleService
// object, and a fault or an edit made through one test's service object is not carried over by the
// fixture.
class SampleServiceE2E : public testing::Test {
protected:
    // The client is built in the body, after Start, so that it is given the host and port of a
    // service that is already running.
    SampleServiceE2E() : service(Options()) {
        service.Start();
        client = std::make_unique<PlokService>(std::string(""), service.HostPort());
    }

    // Static, so the initializer of service can call it before any member of the fixture exists.
    static PlokSample::SampleServiceOptions Options() {
        PlokSample::SampleServiceOptions options;
        options.autoApprove = true;
        return options;
    }

    // Order and duplicates are lost in the set, which is what the callers want when they compare
    // pages. The page and its list are dereferenced unchecked, so a call that may give no record
    // has to be tested first.
    std::set<int64_t> Ids(const std::shared_ptr<Model::Timeline>& page) {
        std::set<int64_t> ids;
        for (const auto& clip : *page->Ploks) ids.insert(clip->Id);
        return ids;
    }

    // Declared before client, so the service is built first and destroyed last; the client does
    // not outlive it.
    PlokSample::SampleService service;
    std::unique_ptr<PlokService> client;
};

TEST_F(SampleServiceE2E, PagesInOrderCoverTheTagFeedOnce) {
    auto& timelines = *client->Timelines();
    // This page is asked for as "Cats" and the next as "cats": the two must be parts of one feed,
    // so the tag has to match whatever its case.
    auto first =
        Async::SyncWait(timelines.GetTagFeedTimelineAsync("Cats", 1, 25, "newest_popular"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Page, 1);
    EXPECT_EQ(first->PerPage, 25);
    EXPECT_EQ(first->TotalPages, 2);
    auto second =
        Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 2, 25, "newest_popular"));
    // insert reports false in second for an id that is already in the set, which exposes a clip
    // served on both pages. The 28 distinct ids agree with TotalPages: at 25 a page they need two
    // pages, 25 and then 3.
    std::set<int64_t> all = Ids(first);
    for (int64_t id : Ids(second)) EXPECT_TRUE(all.insert(id).second) << id << " on both pages";
    EXPECT_EQ(all.size(), 28u);
    // A page past the end is still a record, with an empty list, and not a missing one.
    auto beyond = Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 3, 25));
    EXPECT_EQ(beyond->Ploks->size(), 0u);
    // A clip can carry several tags, so one match is enough. The titles are compared exactly, in
    // lower case, although the page was requested as "Cats".
    for (const auto& clip : *first->Ploks) {
        bool tagged = false;
        for (const auto& tag : *clip->Tags) tagged = tagged || tag->Title == "cats";
        EXPECT_TRUE(tagged) << clip->Id;
    }
}

TEST_F(SampleServiceE2E, ExploreCategoriesAndTheRandomFeedThatChangesEveryTime) {
    auto& timelines = *client->Timelines();
    for (const char* category : {"newest", "plok_of_the_day", "random"}) {
        auto page = Async::SyncWait(timelines.GetExploreTimelineAsync(category, 1, 25));
        ASSERT_TRUE(page) << category;
        EXPECT_EQ(page->Ploks->size(), 25u) << category;
    }
    auto a = Async::SyncWait(timelines.GetExploreTimelineAsync("random", 1, 25));
    auto b = Async::SyncWait(timelines.GetExploreTimelineAsync("random", 1, 25));
    // Sets are compared, so the same 25 clips in another order would count as equal; the two
    // answers must differ in at least one clip.
    EXPECT_NE(Ids(a), Ids(b));
    auto ofTheDay = Async::SyncWait(timelines.GetExploreTimelineAsync("plok_of_the_day", 1, 25));
    for (const auto& clip : *ofTheDay->Ploks) EXPECT_EQ(clip->PlokOfTheDay, true);
    // An unknown category gives no record instead of an exception.
    EXPECT_FALSE(Async::SyncWait(timelines.GetExploreTimelineAsync("nonsense", 1, 25)));
}

TEST_F(SampleServiceE2E, AnEditChangesTheClipAndARepostCreatesOne) {
    std::string token = service.IssueToken("logged_in replok");
    PlokService user(token, service.HostPort());
    auto clip = Async::SyncWait(user.Ploks()->GetPlokAsync("1002"));
    ASSERT_TRUE(clip);

    // The ampersand and the spaces in the title and the tag have to be escaped on the way out; a
    // bare ampersand would end the title at "A new title ".
    auto edit = std::make_shared<Model::EditPlok>();
    edit->Title = "A new title & more";
    edit->ChannelId = clip->ChannelId;
    edit->OriginalVisibilityType = "unlisted";
    edit->Tags =
        std::vector<std::optional<std::string>>{std::string("cats"), std::string("new one")};
    auto edited = Async::SyncWait(user.Ploks()->EditPlokAsync(clip->Permalink, edit));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->Title, "A new title & more");
    // A second read shows that the edit was stored and not merely echoed in the reply. It also
    // looks the clip up by permalink, where the first read used the number 1002.
    auto again = Async::SyncWait(user.Ploks()->GetPlokAsync(clip->Permalink));
    EXPECT_EQ(again->Title, "A new title & more");
    EXPECT_EQ(again->OriginalVisibilityType, "unlisted");
    ASSERT_EQ(again->Tags->size(), 2u);
    EXPECT_EQ(again->Tags->at(1)->Title, "new one");

    // The call takes a 32-bit id while clip ids are 64-bit. The cast is lossless for 1002, but an
    // id above 2147483647 would not survive it.
    auto repost =
        Async::SyncWait(user.Reploks()->MakeReplokAsync(static_cast<int32_t>(clip->Id), 101));
    ASSERT_TRUE(repost);
    ASSERT_TRUE(repost->ReplokTo);
    EXPECT_EQ(repost->ReplokTo->Id, clip->Id);
    EXPECT_EQ(repost->ChannelId, 101);
    auto fetched = Async::SyncWait(user.Ploks()->GetPlokAsync(std::to_string(repost->Id)));
    EXPECT_EQ(fetched->ReplokTo->Id, clip->Id);

    // Without a valid token the service refuses both.
    EXPECT_THROW(Async::SyncWait(client->Ploks()->EditPlokAsync(clip->Permalink, edit)),
                 HttpStatusException);
    EXPECT_THROW(Async::SyncWait(client->Reploks()->MakeReplokAsync(1, 101)), HttpStatusException);
}

TEST_F(SampleServiceE2E, SearchChannelsAndTags) {
    auto found =
        Async::SyncWait(client->GeneralSearch()->SearchPloksAsync("cats", 1, 20, "views_count"));
    ASSERT_TRUE(found);
    EXPECT_GT(found->Ploks->size(), 0u);
    // Three ASCII letters must find the accented title, and the comparison is by bytes, so the
    // answer and this source have to agree on UTF-8.
    auto tags = Async::SyncWait(client->GeneralSearch()->SearchTagsAsync("caf"));
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 1u);
    EXPECT_EQ(tags->at(0)->Title, "café");
    // The space in the name has to be escaped for the request to reach channel 120.
    auto channel = Async::SyncWait(client->Channels()->GetChannelAsync("my channel"));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->Id, 120);
}

// Write callback for libcurl, which may deliver a body in several pieces and without a terminating
// zero, hence the append with an explicit length. Returning anything other than the full byte
// count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST_F(SampleServiceE2E, AMediaFileAnswersARangeRequest) {
    if (PlokSample::DefaultMediaDir().empty()) GTEST_SKIP() << "no media folder";
    PlokSample::SampleServiceOptions options;
    options.mediaDir = PlokSample::DefaultMediaDir();
    // A second service is needed because the fixture's options set no media folder.
    PlokSample::SampleService withMedia(options);
    withMedia.Start();
    PlokService media(std::string(""), withMedia.HostPort());
    auto page = Async::SyncWait(media.Timelines()->GetTagFeedTimelineAsync("memes", 1, 5));
    std::string url = *page->Ploks->at(0)->FileVersions->share->Url;

    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Both ends of the range are inclusive, so 0-7 means 8 bytes: a 4-byte box size followed by
    // the 4-byte box type that is compared below.
    curl_easy_setopt(easy, CURLOPT_RANGE, "0-7");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);
    // libcurl writes this value through a pointer to long, so a narrower type would be overrun. It
    // must be read before the handle is cleaned up.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    if (status == 404) GTEST_SKIP() << "the media files have not been generated";
    // A 200 would mean that the range was ignored and the whole file sent.
    EXPECT_EQ(status, 206);
    ASSERT_EQ(body.size(), 8u);
    EXPECT_EQ(body.substr(4, 4), "ftyp");  // an MP4 starts with its file type box
}

TEST_F(SampleServiceE2E, EachFaultReachesTheClientAsItsFailureKind) {
    auto& timelines = *client->Timelines();
    auto& ploks = *client->Ploks();
    // Each fault counts down by requests, one unless told otherwise, so every call below must be
    // followed by the request it is meant for; a spare fault would hit the next step.
    auto fault = [&](FaultKind kind, int status = 500, int count = 1) {
        service.AddFault(Fault{"/api/v2/", kind, status, std::chrono::milliseconds(0), count});
    };

    fault(FaultKind::Status, 503);
    EXPECT_FALSE(Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 1, 2)));  // lenient
    // The same 503 gives no record from the tag feed but an exception from the clip lookup.
    fault(FaultKind::Status, 503);
    try {
        Async::SyncWait(ploks.GetPlokAsync("1001"));
        ADD_FAILURE() << "strict endpoint did not fail";
    } catch (const HttpStatusException& e) {
        EXPECT_STREQ(e.what(), "503 (Service Unavailable)");
    }
    // Added directly because the helper fixes the delay at zero. A late answer is still a good
    // one.
    service.AddFault(Fault{"/api/v2/", FaultKind::Delay, 200, std::chrono::milliseconds(300), 1});
    EXPECT_TRUE(Async::SyncWait(ploks.GetPlokAsync("1001")));
    fault(FaultKind::TruncatedBody);
    EXPECT_THROW(Async::SyncWait(ploks.GetPlokAsync("1001")), TransportException);
    fault(FaultKind::MalformedBody);
    EXPECT_THROW(Async::SyncWait(ploks.GetPlokAsync("1001")), DecodeException);
    fault(FaultKind::EmptyBody);
    EXPECT_FALSE(Async::SyncWait(ploks.GetPlokAsync("1001")));  // no record
    // With an empty body the roles are reversed: the clip lookup gives no record and the tag feed
    // throws.
    fault(FaultKind::EmptyBody);
    EXPECT_THROW(Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 1, 2)), DecodeException);
    // libcurl sends a request again, once, on a fresh connection when a kept-alive one closes
    // without an answer; the fault must outlast that retry to reach the caller.
    fault(FaultKind::DropConnection, 500, 2);
    EXPECT_THROW(Async::SyncWait(ploks.GetPlokAsync("1001")), TransportException);
    EXPECT_TRUE(Async::SyncWait(ploks.GetPlokAsync("1001")));  // the faults are used up
}

}  // namespace
