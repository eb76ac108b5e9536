/*
 * Turns user actions into listener calls; text and toggle controls store the new value before
 * their listeners run, and drop an unchanged one.
 */
#include "engine/button.h"
#include "engine/input_field.h"
#include "engine/toggle.h"

namespace Engine {

void Button::Click() {
    if (!interactable) return;
    onClick.Invoke([this](std::exception_ptr e) { ReportFailure(e); });
}

void InputField::SetTextFromUser(std::string value) {
    if (value == text) return;
    text = std::move(value);
    onValueChanged.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, text);
}

void InputField::EndEditFromUser() {
    // Called even when the text is the same as before.
    onEndEdit.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, text);
}

void Toggle::SetIsOnFromUser(bool value) {
    if (value == isOn) return;
    isOn = value;
    onValueChanged.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, isOn);
}

}  // namespace Engine
