#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "async/fire_and_forget.h"
#include "engine/component.h"
#include "engine/coroutine.h"

namespace Engine {
class Engine;
class InputField;
}  // namespace Engine

namespace App {

// Tags from the service's tag search as suggestions of the tag field, while it is typed in: a
// request for the text `Quiet` after its last change, and up to `Most` of the tags found (the
// text itself left out) in the field's suggestions, which the platform offers under it. Leaving
// the field puts them away and asks nothing more. At most
// one request is in flight: a change meanwhile is asked for once the answer is in; an answer for
// a text that is no longer in the field is dropped; a failed request shows nothing. Beside the
// managers, which it leaves alone; it uses the app's client, with its search section.
//
// Attach it after the main scene is built; everything runs on the main thread.
class TagSuggestions : public Engine::Component {
public:
    static constexpr std::size_t Most = 5;
    static constexpr std::chrono::milliseconds Quiet{300};

    // Builds it on a scene object of its own ("TagSuggestions") beside the main scene.
    static TagSuggestions& Attach(Engine::Engine& engine);

    // The requests sent so far, for those who watch it.
    std::size_t Requests() const noexcept { return _requests; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    struct Flight;

    Engine::InputField* Field() const;
    void Changed();
    void Left();
    Engine::Coroutine AfterQuiet();
    void Ask();
    Async::FireAndForget Request(std::string text);
    void Answered(const std::string& text, const std::vector<std::string>& tags);

    std::shared_ptr<Flight> _flight;
    bool _editing = false;  // changed since the field was last left
    bool _askWhenAnswered = false;
    std::size_t _requests = 0;
};

}  // namespace App
