/*
 * Checks how the service facade and its sections share one HTTP client, how a host setting becomes
 * a base address, and where failures appear. The facade's client pointer is the one its sections
 * hold, so base address, connection and disposal are shared state: disposing one section stops
 * requests from the others. Missing constructor arguments throw at once, while a request on a
 * disposed client fails through its task. Tests that call request methods point at a local
 * recording server; the others only build objects and compare addresses.
 */
#include "api_client/plok_service.h"

#include <gtest/gtest.h>

#include "api_client/errors.h"
#include "async/sync_wait.h"
#include "tests/support/recording_server.h"

namespace {

using namespace PlokApi;

TEST(PlokService, AnAbsentTokenFailsAtTheCall) {
    try {
        // The empty optional means an absent token. The constructor itself throws, so there is no
        // half-built service to dispose.
        PlokService service{std::optional<std::string>()};
        FAIL() << "constructed";
    } catch (const MissingArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "accessToken");
        EXPECT_STREQ(e.what(), "accessToken can't be null");
    }
}

TEST(PlokService, AllFiveSectionsShareTheFacadesClientAtTheApiBase) {
    // Nothing has to listen on this port, as the test sends no request.
    PlokService service(std::string(""), "127.0.0.1:9");
    const auto& client = service.Client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->BaseAddress(), "http://127.0.0.1:9/api/v2/");
    // These compare pointers, so they prove one shared client and not merely clients with equal
    // settings.
    EXPECT_EQ(service.Ploks()->Client(), client);
    EXPECT_EQ(service.Timelines()->Client(), client);
    EXPECT_EQ(service.Channels()->Client(), client);
    EXPECT_EQ(service.Reploks()->Client(), client);
    EXPECT_EQ(service.GeneralSearch()->Client(), client);
    EXPECT_EQ(service.Timelines()->AccessToken, "");
    // What a holder of the interface alone reaches.
    EXPECT_EQ(ClientOf(static_cast<const IPlokService&>(service)), client);
}

TEST(PlokService, AnEmptyFacadeHasNoSectionsAndItsDisposeDoesNothing) {
    // Without a client the getters give null, and Dispose has to cope with having nothing to
    // close.
    PlokService service;
    EXPECT_FALSE(service.Client());
    EXPECT_FALSE(service.Ploks());
    EXPECT_FALSE(service.Timelines());
    EXPECT_FALSE(service.Channels());
    EXPECT_FALSE(service.Reploks());
    EXPECT_FALSE(service.GeneralSearch());
    EXPECT_FALSE(ClientOf(service));
    EXPECT_NO_THROW(service.Dispose());
}

TEST(Sections, AGivenClientGetsTheApiBaseAndNoClientFailsAtTheCall) {
    auto client = std::make_shared<HttpClient>();
    // Set beforehand to show that the section replaces the address on the caller's own client
    // object, which everyone else holding that client then sees too.
    client->SetBaseAddress("http://elsewhere.example/other/");
    TimelineManager timelines(std::string("tok"), client, "127.0.0.1:1");
    EXPECT_EQ(client->BaseAddress(), "http://127.0.0.1:1/api/v2/");
    EXPECT_EQ(timelines.AccessToken, "tok");

    // A null client is refused on construction, before a later request could dereference it.
    EXPECT_THROW(PlokManager(std::string("t"), std::shared_ptr<HttpClient>()),
                 MissingArgumentException);
    EXPECT_THROW(TimelineManager(std::string("t"), std::shared_ptr<HttpClient>()),
                 MissingArgumentException);
    EXPECT_THROW(ChannelManager(std::string("t"), std::shared_ptr<HttpClient>()),
                 MissingArgumentException);
    EXPECT_THROW(ReplokManager(std::string("t"), std::shared_ptr<HttpClient>()),
                 MissingArgumentException);
    EXPECT_THROW(SearchService(std::shared_ptr<HttpClient>()), MissingArgumentException);

    TimelineManager own;
    EXPECT_FALSE(own.AccessToken);
    EXPECT_EQ(own.Client()->BaseAddress(), PlokService::ApiUrlBase());

    // The forms with a client of their own for a host, each section a client apart.
    ChannelManager channels(std::string("c"), "127.0.0.1:2");
    EXPECT_EQ(channels.AccessToken, "c");
    EXPECT_EQ(channels.Client()->BaseAddress(), "http://127.0.0.1:2/api/v2/");
    SearchService search("127.0.0.1:3");
    EXPECT_EQ(search.Client()->BaseAddress(), "http://127.0.0.1:3/api/v2/");
    // Sections built without a client do not fall back on a common one, so disposing one leaves
    // the other usable.
    EXPECT_NE(search.Client(), SearchService().Client());
}

TEST(Sections, DisposingOneSectionClosesTheClientOfTheWholeFacade) {
    PlokTest::RecordingServer server;
    PlokService service(std::string(""), server.HostPort());
    service.Ploks()->Dispose();
    Async::Task<std::shared_ptr<Model::Timeline>> task;
    // The call still returns a task after disposal; the failure appears only when that task is
    // awaited.
    ASSERT_NO_THROW(task = service.Timelines()->GetHotTimelineAsync(1, 2));
    EXPECT_THROW(Async::SyncWait(task), DisposedClientException);
    // The client is already closed through the section, so this checks that a second disposal is
    // harmless.
    EXPECT_NO_THROW(service.Dispose());
    EXPECT_THROW(Async::SyncWait(service.GeneralSearch()->SearchAsync("x", 1, 2)),
                 DisposedClientException);
    // Both calls failed before anything reached the server.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(Sections, AllSectionsOfAFacadeShareOneConnection) {
    PlokTest::RecordingServer server;
    PlokService service(std::string(""), server.HostPort());
    // Each request finishes before the next begins, so one kept-alive connection can serve all
    // five. Overlapping requests could need more and would make the count below meaningless.
    Async::SyncWait(service.Timelines()->GetHotTimelineAsync(1, 2));
    Async::SyncWait(service.GeneralSearch()->SearchAsync("cats", 1, 2));
    Async::SyncWait(service.Ploks()->GetPlokAsync("abc"));
    Async::SyncWait(service.Channels()->GetChannelAsync("c"));
    Async::SyncWait(service.Timelines()->GetTagFeedTimelineAsync("cats", 1, 2));
    EXPECT_EQ(server.RequestCount(), 5u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(ServiceHost, LoopbackHostsUseHttpAndOthersHttpsUnlessTheSettingNamesAScheme) {
    struct Case {
        const char* host;
        const char* root;
    } cases[] = {
        {"127.0.0.1:8770", "http://127.0.0.1:8770"},
        {"localhost", "http://localhost"},
        {"LOCALHOST:8770", "http://LOCALHOST:8770"},
        {"localhost.", "http://localhost."},
        {"Cdn.LocalHost.:81", "http://Cdn.LocalHost.:81"},
        {"localhost.example", "https://localhost.example"},
        {"notlocalhost", "https://notlocalhost"},
        {"127.3.4.5", "http://127.3.4.5"},
        {"[::1]:8080", "http://[::1]:8080"},
        {"plok.example", "https://plok.example"},
        {"plok.example:8443", "https://plok.example:8443"},
        {"10.0.0.1", "https://10.0.0.1"},
        {"http://plok.example", "http://plok.example"},
        {"https://127.0.0.1:9/", "https://127.0.0.1:9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceRootFor(c.host), c.root) << c.host;
        EXPECT_EQ(ApiBaseFor(c.host), std::string(c.root) + "/api/v2/") << c.host;
    }
}

}  // namespace
