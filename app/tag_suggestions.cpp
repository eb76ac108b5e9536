/*
 * Turns edits of the tag field into tag searches and puts the titles found into the field's
 * suggestions. Each edit that leaves text restarts a short wait; when it runs out, Ask reads the
 * field and starts Request, which hands its result to Answered. While a request is out, Ask only
 * sets _askWhenAnswered, and Answered asks again if the field is still being edited. Listeners and
 * requests reach the component through the shared Flight, so a late call finds a null owner.
 */
#include "app/tag_suggestions.h"

#include <algorithm>

#include "api_client/model/tag.h"
#include "api_client/plok_service.h"
#include "app/feed.h"
#include "app/lower_case.h"
#include "app/managers.h"
#include "app/ui.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/scene_object.h"

namespace App {

// What a request in flight shares with the component, which may be gone when the answer comes.
struct TagSuggestions::Flight {
    TagSuggestions* owner = nullptr;  // null once the component has gone
    bool inFlight = false;
};

namespace {

// The text as it is asked for: without the spaces around it.
std::string Query(const std::string& text) {
    // "  red cat " gives first 2 and last 8, so 7 characters are kept: "red cat". Inner spaces
    // stay.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

TagSuggestions& TagSuggestions::Attach(Engine::Engine& engine) {
    TagSuggestions* suggestions = nullptr;
    engine.GetWorld().Spawn("TagSuggestions", [&](Engine::SceneObject& root) {
        suggestions = &root.AddComponent<TagSuggestions>();
    });
    // Needs Spawn to have run the callback already: the pointer is null until then.
    return *suggestions;
}

void TagSuggestions::Start() {
    _flight = std::make_shared<Flight>();
    _flight->owner = this;
    Engine::InputField* field = Field();
    if (field == nullptr) return;
    // The field may outlive this component, or go before it: what it calls asks first.
    field->onValueChanged.AddListener([flight = _flight](const std::string&) {
        if (flight->owner != nullptr) flight->owner->Changed();
    });
    field->onEndEdit.AddListener([flight = _flight](const std::string&) {
        if (flight->owner != nullptr) flight->owner->Left();
    });
}

void TagSuggestions::OnDestroy() {
    if (_flight) _flight->owner = nullptr;
}

// Looked up afresh on each call, since the field can go first; callers must handle null.
Engine::InputField* TagSuggestions::Field() const {
    const UIManager* ui = Managers::S != nullptr ? Managers::S->uIManager : nullptr;
    if (ui == nullptr || ui->tagField == nullptr) return nullptr;
    return ui->tagField->GetComponent<Engine::InputField>();
}

void TagSuggestions::Changed() {
    // Drops the wait of the edit before: edits at 0 and 200 ms lead to one Ask at about 500 ms.
    StopAllCoroutines();
    _editing = true;
    Engine::InputField* field = Field();
    if (field == nullptr) return;
    if (Query(field->text).empty()) {
        field->suggestions.clear();
        return;
    }
    StartCoroutine(AfterQuiet());
}

void TagSuggestions::Left() {
    // This ends a running wait but not a request in flight; its answer is dropped because _editing
    // is false.
    StopAllCoroutines();
    _editing = false;
    _askWhenAnswered = false;
    if (Engine::InputField* field = Field()) field->suggestions.clear();
}

Engine::Coroutine TagSuggestions::AfterQuiet() {
    co_await Engine::WaitForSecondsRealtime{std::chrono::duration<float>(Quiet).count()};
    Ask();
}

void TagSuggestions::Ask() {
    if (_flight->inFlight) {
        _askWhenAnswered = true;
        return;
    }
    _askWhenAnswered = false;
    const Engine::InputField* field = Field();
    std::string text = field != nullptr ? Query(field->text) : std::string();
    if (!text.empty()) Request(std::move(text));
}

Async::FireAndForget TagSuggestions::Request(std::string text) {
    // This copy keeps the Flight alive across the wait. After the wait, no member may be touched
    // before the owner is checked.
    std::shared_ptr<Flight> flight = _flight;
    const PloksManager* ploks = Managers::S != nullptr ? Managers::S->ploksManager : nullptr;
    const auto search = ploks != nullptr && ploks->plokService != nullptr
                            ? ploks->plokService->GeneralSearch()
                            : nullptr;
    if (search == nullptr) co_return;
    // Set only once a search is certain: set before the early return, it would stay true and block
    // later requests.
    flight->inFlight = true;
    ++_requests;
    std::vector<std::string> found;
    try {
        const auto tags = co_await search->SearchTagsAsync(text);
        for (const auto& tag : tags.value_or(std::vector<std::shared_ptr<PlokApi::Model::Tag>>{})) {
            if (tag == nullptr || !tag->Title || tag->Title->empty()) continue;
            found.push_back(*tag->Title);
        }
    } catch (...) {
        // Suggestions are a help, not a function: a failure only means there are none.
        found.clear();
    }
    // Must come before Answered, whose Ask would otherwise only set the flag again, with no answer
    // left to act on it.
    flight->inFlight = false;
    if (flight->owner != nullptr) flight->owner->Answered(text, found);
}

void TagSuggestions::Answered(const std::string& text, const std::vector<std::string>& tags) {
    Engine::InputField* field = Field();
    if (!_editing || field == nullptr) return;  // the field was left meanwhile
    if (Query(field->text) != text) {
        // Typed on meanwhile: this answer is for a text that is gone.
        if (_askWhenAnswered) Ask();
        return;
    }
    const std::string typed = LowerCase(text);
    std::vector<std::string> shown;
    for (const std::string& tag : tags) {
        if (shown.size() == Most) break;
        const std::string lower = LowerCase(tag);
        // For "cat", the tags "Cat", "Cats", "cats", "catnip" give "Cats" and "catnip": the first
        // spelling wins, and skipped tags don't count towards Most.
        if (lower == typed) continue;
        if (std::none_of(shown.begin(), shown.end(),
                         [&lower](const std::string& s) { return LowerCase(s) == lower; })) {
            shown.push_back(tag);
        }
    }
    field->suggestions = std::move(shown);
    if (_askWhenAnswered) Ask();
}

}  // namespace App
