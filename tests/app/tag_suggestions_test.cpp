// Tag suggestions on the sim platform against a scripted service on loopback: when they are
// asked for, what of an answer is shown, and what happens to answers that come late or fail.

#include "app/tag_suggestions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main_scene.h"
#include "app/managers.h"
#include "app/ui.h"
#include "engine/input_field.h"
#include "engine/scene_object.h"
#include "engine/sim/simulation.h"
#include "tests/support/recording_server.h"

namespace {

using Strings = std::vector<std::string>;

std::string Tags(const Strings& titles) {
    std::string json = "[";
    int id = 0;
    for (const std::string& title : titles) {
        if (id++ > 0) json += ",";
        json += std::string("{\"id\":") + std::to_string(id) + ",\"title\":\"" + title +
                "\",\"value\":\"" + title + "\"}";
    }
    return json + "]";
}

class Suggestions : public testing::Test {
protected:
    Suggestions()
        : sim([](Engine::Sim::SimPlatform& p) {
              // Frames go on while an answer is held: what is in flight stays in flight.
              p.clock.settleTimeout = std::chrono::milliseconds(1);
          }) {
        App::SceneSettings settings;
        settings.serviceHost = server.HostPort();
        App::BuildMainScene(sim.engine, settings);
        suggestions = &App::TagSuggestions::Attach(sim.engine);
        sim.Step();
        App::Managers::Live().uIManager->ChooseMenu("TAGMENU");
        field = sim.engine.GetWorld().Find("TagField")->GetComponent<Engine::InputField>();
    }
    // One key: the field's text as it is after it, then a frame.
    void Key(const std::string& text) {
        field->SetTextFromUser(text);
        sim.Step();
    }
    Strings Targets() const {
        Strings targets;
        for (const auto& r : server.Requests()) targets.push_back(r.target);
        return targets;
    }
    // Frames until `requests` have been sent and answered; the answers come in real time.
    bool Answered(std::size_t requests) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (server.RequestCount() >= requests && suggestions->Requests() == requests &&
                Settled()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sim.Step();
        }
        return false;
    }
    bool Settled() { return sim.engine.MainExecutor().Outstanding() == 0; }

    PlokTest::RecordingServer server;
    Engine::Sim::Simulation sim;
    App::TagSuggestions* suggestions = nullptr;
    Engine::InputField* field = nullptr;
};

// Nothing is asked while keys come; 300 ms after the last, one request for the text, and up to
// five of the tags found, without the text itself or a tag twice.
TEST_F(Suggestions, OneRequestAfterTheLastKeyAndFiveTagsOfItsAnswer) {
    server.SetDefaultAnswer(
        PlokTest::Answer(200, Tags({"Cat", "cats", "catalonia", "CATS", "cat videos", "category",
                                    "catnip", "catamaran"})));
    for (const char* text : {"c", "ca", "cat"}) {
        Key(text);
        sim.RunFrames(5);  // 240 ms between keys
    }
    EXPECT_EQ(server.RequestCount(), 0u) << "asked before the typing paused";
    sim.RunFrames(3);
    ASSERT_TRUE(Answered(1));
    EXPECT_EQ(Targets(), Strings{"/api/v2/tags/search?title=cat"});
    EXPECT_EQ(field->suggestions,
              (Strings{"cats", "catalonia", "cat videos", "category", "catnip"}));

    // Taking one: its own name is not suggested again.
    server.SetDefaultAnswer(PlokTest::Answer(200, Tags({"catnip", "catnip tea"})));
    Key("catnip");
    sim.RunFrames(10);
    ASSERT_TRUE(Answered(2));
    EXPECT_EQ(field->suggestions, Strings{"catnip tea"});

    // An empty text (or spaces) asks nothing and shows nothing; leaving the field puts them
    // away and cancels what was to be asked.
    Key("  ");
    EXPECT_TRUE(field->suggestions.empty());
    Key("dog");
    field->EndEditFromUser();
    sim.RunFrames(20);
    EXPECT_EQ(server.RequestCount(), 2u);
}

// A request that takes long: at most one is in flight; what was typed meanwhile is asked for when
// it is answered; its answer, for a text that is gone, is dropped.
TEST_F(Suggestions, AtMostOneInFlightAndAStaleAnswerIsDropped) {
    PlokTest::ScriptedAnswer slow = PlokTest::Answer(200, Tags({"cabbage", "cable"}));
    slow.hold = true;
    server.Enqueue(slow);
    server.Enqueue(PlokTest::Answer(200, Tags({"cats", "catnip"})));
    Key("ca");
    sim.RunFrames(10);
    ASSERT_TRUE(server.WaitForRequests(1));
    Key("cat");
    sim.RunFrames(30);
    EXPECT_EQ(server.RequestCount(), 1u) << "a second request while the first is in flight";
    EXPECT_TRUE(field->suggestions.empty());
    server.ReleaseHeld();
    ASSERT_TRUE(Answered(2));
    EXPECT_EQ(Targets(),
              (Strings{"/api/v2/tags/search?title=ca", "/api/v2/tags/search?title=cat"}));
    EXPECT_EQ(field->suggestions, (Strings{"cats", "catnip"})) << "the stale answer was shown";
}

// A failed search shows nothing and says nothing, and the next one works.
TEST_F(Suggestions, AFailureIsSilent) {
    server.Enqueue(PlokTest::Answer(500, "oops", "text/plain"));
    server.Enqueue(PlokTest::Answer(200, "not json"));
    server.Enqueue(PlokTest::Answer(200, Tags({"dogs"})));
    std::size_t asked = 0;
    for (const char* text : {"d", "do", "dog"}) {
        Key(text);
        sim.RunFrames(10);
        ASSERT_TRUE(Answered(++asked));
        if (asked < 3) {
            EXPECT_TRUE(field->suggestions.empty()) << text;
        }
    }
    EXPECT_EQ(field->suggestions, Strings{"dogs"});
    for (const std::string& line : sim.Log()) {
        EXPECT_EQ(line.rfind("Exception", 0), std::string::npos) << line;
    }
}

}  // namespace
