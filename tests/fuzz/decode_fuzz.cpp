// Decoding every record type, the page among them, and the tag list from arbitrary bytes.
// Holds: no crash and no read outside the text; the copying and the in-place paths agree, with
// the in-place text's spare room full of garbage; whatever is accepted is JSON by the
// independent judge (but for empty text and null, which give no record); and Encode(Decode(x))
// is a fixed point. Short inputs are also read as date-times: the common form's quick path and
// the general way agree, and the printed form reads back as the same value.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/detail/json_decode.h"
#include "api_client/detail/json_scalars.h"
#include "api_client/detail/json_schema.h"
#include "api_client/errors.h"
#include "api_client/json.h"
#include "tests/fuzz/fuzz_judge.h"

namespace {

using namespace PlokApi;
using PlokFuzz::Check;

// Bytes that would mislead a reader that looked past the end: quotes, escapes, digits,
// structure and invalid UTF-8.
constexpr std::string_view kGarbage = "\"\\u12\\\"9e+7.,:]}[{truefalsenull\xff\xc3 \t";

// `text` with room after it, the room filled with garbage behind the terminating NUL.
std::string WithGarbageRoom(std::string_view text) {
    std::string roomy;
    roomy.reserve(text.size() + Json::detail::kReadPadding + 32);
    roomy.resize(roomy.capacity());
    for (std::size_t i = 0; i < roomy.size(); ++i) roomy[i] = kGarbage[i % kGarbage.size()];
    roomy.replace(0, text.size(), text);
    roomy.resize(text.size());  // writes the NUL, keeps the garbage after it
    return roomy;
}

bool IsNoRecordText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return true;
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1) == "null";
}

struct Outcome {
    bool accepted = false;
    std::string encoded;  // of the record, or "<none>"
    std::string failure;  // the message with its path
};

template <class Decode, class Encode>
Outcome Try(Decode&& decode, Encode&& encode) {
    Outcome outcome;
    try {
        auto result = decode();
        outcome.accepted = true;
        outcome.encoded = result ? encode(*result) : "<none>";
    } catch (const DecodeException& e) {
        outcome.failure = e.what();
    }
    return outcome;
}

class Input {
public:
    explicit Input(std::string_view text) : _text(text), _roomy(WithGarbageRoom(text)) {}

    template <class Record>
    void DecodeAs() {
        auto encode = [](const auto& record) { return Json::Encode(record); };
        Outcome copied = Try([&] { return Json::Decode<Record>(_text); }, encode);
        Outcome inPlace = Try([&] { return Json::detail::DecodeOwned<Record>(_roomy); }, encode);
        Agree(copied, inPlace);
        if (copied.accepted && copied.encoded != "<none>") FixedPoint<Record>(copied.encoded);
    }

    void TagList() {
        auto encode = [](const auto& tags) { return Json::EncodeSequence(tags); };
        using Model::Tag;
        Outcome copied = Try([&] { return Json::DecodeSequence<Tag>(_text); }, encode);
        Outcome inPlace =
            Try([&] { return Json::detail::DecodeSequenceOwned<Tag>(_roomy); }, encode);
        Agree(copied, inPlace);
        if (copied.accepted && copied.encoded != "<none>") {
            auto again = Json::DecodeSequence<Tag>(copied.encoded);
            Check(again && Json::EncodeSequence(*again) == copied.encoded,
                  "the tag list's encoding does not decode to itself", _text);
        }
    }

    void DateTime() {
        if (_text.size() > 48) return;
        std::optional<DateTimeOffset> general = Json::detail::ParseDateTimeText(_text);
        Check(Json::detail::ParseDateTime(_text) == general,
              "the date-time's quick path and the general way disagree", _text);
        Check(DateTimeOffset::Parse(_text) == general, "DateTimeOffset::Parse is another parser",
              _text);
        if (general) {
            Check(Json::detail::ParseDateTimeText(general->ToIso8601()) == general,
                  "a printed date-time does not read back as itself", _text);
        }
    }

private:
    void Agree(const Outcome& copied, const Outcome& inPlace) {
        Check(copied.accepted == inPlace.accepted && copied.encoded == inPlace.encoded &&
                  copied.failure == inPlace.failure,
              "the copying and the in-place decode disagree", _text);
        if (copied.accepted && !IsNoRecordText(_text)) {
            if (!_judged) {
                _valid = PlokFuzz::Judge(_text).valid;
                _judged = true;
            }
            Check(_valid, "the decoder accepted text that is not JSON", _text);
        }
    }

    template <class Record>
    void FixedPoint(const std::string& encoded) {
        std::shared_ptr<Record> again;
        try {
            again = Json::Decode<Record>(encoded);
        } catch (const DecodeException&) {
            Violated("a record's encoding does not decode", encoded);
        }
        Check(again && Json::Encode(*again) == encoded, "Encode(Decode(x)) is no fixed point",
              _text);
        Check(Json::Encode(*Json::Decode<Record>(Json::Encode(*again, Json::Style::Indented))) ==
                  encoded,
              "the indented encoding decodes to another record", _text);
    }

    [[noreturn]] static void Violated(const char* what, std::string_view input) {
        PlokFuzz::Violated(what, input);
    }

    std::string_view _text;
    std::string _roomy;
    bool _judged = false;
    bool _valid = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Input input(text);
    // The answers' records on every input; every record type in turn, one per input, chosen by
    // its bytes (all of them on every input would make the run many times slower).
    input.DecodeAs<Model::Timeline>();
    input.DecodeAs<Model::Plok>();
    input.TagList();
#define PLOK_FUZZ_RECORD(R) &Input::DecodeAs<R>,
    static constexpr void (Input::*kEveryRecord[])() = {
        PLOK_JSON_FOR_EACH_RECORD(PLOK_FUZZ_RECORD)};
#undef PLOK_FUZZ_RECORD
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    (input.*kEveryRecord[hash % std::size(kEveryRecord)])();
    input.DateTime();
    return 0;
}
