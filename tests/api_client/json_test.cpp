/*
 * Pins down how API records are read from JSON and written back: which texts are accepted, what
 * value a member ends up with, how a failure is reported, and what the encoder and the prettifier
 * print. Most tests hand a text to Decode and look at members or expect a DecodeException, while
 * the broader ones encode the result again and compare whole texts. One table of grammar cases
 * runs through the prettifier and two decoding routes, which must agree. The tests share only
 * constant texts and stateless helpers, so their order does not matter. DateTimeOffset::Parse
 * serves as the reference for date-times inside JSON and has its own table at the end.
 */
#include "api_client/json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_client/detail/json_decode.h"
#include "api_client/detail/json_prettify.h"
#include "api_client/errors.h"
#include "api_client/model/authorization.h"
#include "api_client/model/channel.h"
#include "api_client/model/make_replok_dto.h"
#include "api_client/model/timeline.h"

namespace {

using namespace PlokApi;
using namespace PlokApi::Model;
using Json::Decode;

// Adds the outer braces, so a test writes only the members that it is about. Exceptions pass
// through untouched, which is what lets EXPECT_THROW wrap a call to it.
std::shared_ptr<Plok> Clip(const std::string& members) {
    return Decode<Plok>("{" + members + "}");
}

// The decode failure's path, or "no failure".
std::string FailurePath(const std::string& text) {
    try {
        Decode<Timeline>(text);
    } catch (const DecodeException& e) {
        return e.Path();
    }
    // An empty path is a real result, meaning a fault outside any member, so success needs a
    // marker of its own that no empty path can be confused with.
    return "no failure";
}

// A type the JSON layer has no table for is refused where the call is written, not at link time.
template <class T>
concept Decodable = requires(std::string_view text) {
    // The requirement asks only whether the call is well formed; it does not look into the body of
    // Decode. The refusal therefore has to stand in the declaration, as a constraint. A check
    // placed inside the body would leave the concept true and make the negated asserts below fail.
    Json::Decode<T>(text);
};
template <class T>
concept Encodable = requires(const T& record) {
    Json::Encode(record);
};
static_assert(Decodable<Timeline> && Decodable<Versions::AudioVersions::Chunks>);
static_assert(Encodable<Dto::MakeReplokDto>);
// Numbers, texts and date-times are read as members of a record, yet none of them may be the
// record that a call asks for.
static_assert(!Decodable<int> && !Decodable<std::string> && !Decodable<DateTimeOffset>);
static_assert(!Encodable<DateTimeOffset>);

// Absent keys are not errors. The optional members stay unset and the plain ones keep their zero
// or false.
TEST(JsonDecode, AClipWithOnlyIdAndTitleLeavesEverythingElseAtItsInitialValue) {
    auto p = Clip(R"("id": 7, "title": "cats")");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Id, 7);
    EXPECT_EQ(p->Title, "cats");
    EXPECT_FALSE(p->Duration);
    EXPECT_FALSE(p->FileVersions);
    EXPECT_FALSE(p->Tags);
    EXPECT_FALSE(p->ViewsCount);
    EXPECT_FALSE(p->CreatedAt);
    // A missing channel_id reads as 0, so a caller cannot tell it from a zero that was sent. An
    // unset ViewsCount, in contrast, shows that there was no value.
    EXPECT_EQ(p->ChannelId, 0);
    EXPECT_FALSE(p->Published);
    EXPECT_FALSE(p->InMyBest2015);
}

// A text field takes over the characters of a number and does not pass them through a numeric
// type. The cases would show the difference: -0.50 would lose its last zero, the thirty digits
// would not fit 64 bits, and 1E+400 is beyond the range of a double.
TEST(JsonDecode, NumbersInTextFieldsKeepTheirTextAsWritten) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"9.84", "9.84"},     {"\"9.84\"", "9.84"},
        {"1e1", "1e1"},       {"-0.50", "-0.50"},
        {"15", "15"},         {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1E+400", "1E+400"}, {"true", "true"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        auto p = Clip(std::string(R"("duration": )") + c.json);
        // Asserted before the dereference below, because reading an unset optional is undefined.
        // The empty string has to pass here too: it sets the field to an empty text, while null
        // leaves it unset.
        ASSERT_TRUE(p->Duration) << c.json;
        EXPECT_EQ(*p->Duration, c.text) << c.json;
    }
    EXPECT_FALSE(Clip(R"("duration": null)")->Duration);
}

// The same empty string means two things. For a count, a date-time, a nested record or a list it
// stands for no value, but for a text such as title it is the value itself.
TEST(JsonDecode, EmptyStringAndNullFollowTheMembersType) {
    auto p = Clip(R"("views_count": "", "cotd": null, "created_at": "", "file_versions": "",
                     "tags": "", "replok_to": null, "title": "", "external_download": "")");
    EXPECT_FALSE(p->ViewsCount);
    EXPECT_FALSE(p->PlokOfTheDay);
    EXPECT_FALSE(p->CreatedAt);
    EXPECT_FALSE(p->FileVersions);
    EXPECT_FALSE(p->Tags);
    EXPECT_FALSE(p->ReplokTo);
    EXPECT_EQ(p->Title, "");
    EXPECT_FALSE(p->ExternalDownload);
    // An empty array still produces a list, of size 0, so "no tags" stays distinct from "tags not
    // given", which leaves the pointer null.
    EXPECT_EQ(Clip(R"("tags": [])")->Tags->size(), 0u);
}

// One misfit anywhere rejects the record as a whole; no partly filled clip comes back. The integer
// cases sit one step outside their range: 9223372036854775808 is one above the 64-bit maximum, and
// 2147483648 and -2147483649 are one beyond either end of 32 bits. Flags and plain integers refuse
// null and the empty string, which optional members accept. The last two cases place a null deeper
// down, inside a nested record and inside a list of integers.
TEST(JsonDecode, ValuesThatDoNotFitTheirMemberFailTheWholeDecode) {
    const char* bad[] = {
        R"("published": null)",
        R"("published": "")",
        R"("in_my_best2015": null)",
        R"("id": "")",
        R"("id": null)",
        R"("id": 9223372036854775808)",
        R"("channel_id": 2147483648)",
        R"("channel_id": -2147483649)",
        R"("channel_id": 1.5)",
        R"("channel_id": "5")",
        R"("views_count": "seven")",
        R"("title": {})",
        R"("title": [])",
        R"("file_versions": 5)",
        R"("file_versions": "x")",
        R"("file_versions": true)",
        R"("tags": {})",
        R"("tags": [1])",
        R"("created_at": "yesterday")",
        R"("created_at": 5)",
        R"("external_download": 1)",
        R"("external_download": "x")",
        R"("file_versions": {"html5": {"video": {"higher": {"size": null}}}})",
        R"("dimensions": {"big": [1, null]})",
    };
    for (const char* members : bad) {
        EXPECT_THROW(Clip(members), DecodeException) << members;
    }
    // The limits themselves are accepted. Only Id is compared, but the channel_id at the 32-bit
    // minimum is covered too, since refusing it would throw.
    EXPECT_EQ(Clip(R"("id": 9223372036854775807, "channel_id": -2147483648)")->Id,
              9223372036854775807);
}

// A path joins JSON keys with dots and puts zero-based indexes in brackets, so the fourth clip is
// ploks[3]. It uses the key as it stands in the text: the member filled from "default" is called
// Url, yet the path ends in share.default.
TEST(JsonDecode, FailuresNameThePathOfTheOffendingValue) {
    EXPECT_EQ(FailurePath(R"({"ploks": [{}, {}, {}, {"published": null}]})"), "ploks[3].published");
    EXPECT_EQ(FailurePath(R"({"ploks": [{"file_versions": {"share": {"default": []}}}]})"),
              "ploks[0].file_versions.share.default");
    // The path is followed through unknown keys as well. The broken literal is the third element
    // of the skipped array, hence index 2.
    EXPECT_EQ(FailurePath(R"({"extra": {"deep": [1, 2, nul]}})"), "extra.deep[2]");
    // Here the object is already closed when the stray x turns up, so no key or index applies and
    // the path is empty.
    EXPECT_EQ(FailurePath(R"({"page": 1} x)"), "");
    EXPECT_EQ(FailurePath(R"({"page": 1})"), "no failure");
}

// Several of these faults sit inside the value of an unknown key, so skipping a value must still
// check it in full. Three others, the array, the string and the number 42, are valid JSON and fail
// only because a Timeline has to be an object.
TEST(JsonDecode, StrictJsonEverywhere) {
    const char* malformed[] = {
        R"({"page": 1,})",
        R"({"page": 1} {"page": 2})",
        R"({"page": 1}})",
        R"({"page" 1})",
        R"({"unknown": [1,,2]})",
        R"({"unknown": {"a": tru}})",
        R"({"unknown": 01})",
        R"({"unknown": 1.})",
        R"({"unknown": "\x"})",
        "{\"unknown\": \"a\nb\"}",
        "{\"title\": \"\xff\"}",
        R"({"ploks": [)",
        R"([])",
        R"("a string")",
        R"(42)",
        R"(nul)",
    };
    for (const char* text : malformed) {
        EXPECT_THROW(Decode<Timeline>(text), DecodeException) << text;
    }
}

// Both texts are balanced and follow the grammar, so what refuses them has to be a limit on depth.
// Without one, a reader that recurses could exhaust the stack, which no caller can catch.
TEST(JsonDecode, DeepNestingFailsCleanly) {
    std::string deep =
        R"({"unknown": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_THROW(Decode<Timeline>(deep), DecodeException);

    // The first text nests inside a skipped value, this one through a known member, where each
    // level is a record of its own. The limit has to hold on that route too, or 2000 nested
    // reposts would get past it.
    std::string reposts;
    for (int i = 0; i < 2000; ++i) reposts += R"({"replok_to": )";
    reposts += "null";
    for (int i = 0; i < 2000; ++i) reposts += "}";
    EXPECT_THROW(Decode<Plok>(reposts), DecodeException);
}

// Blank text and a bare null give a null pointer, not an exception, so a caller has to check the
// result before using it. The prettifier differs: it refuses blank text.
TEST(JsonDecode, EmptyTextAndNullAreNoRecord) {
    for (const char* text : {"", "   \n", "null", " null "}) {
        EXPECT_EQ(Decode<Timeline>(text), nullptr) << '"' << text << '"';
    }
}

TEST(JsonDecode, KeysMatchExactlyThenIgnoringCaseAndLaterDuplicatesWin) {
    auto p = Clip(R"("TITLE": "upper", "\u0070ermalink": "escaped", "Duration": 3,
                     "External_Download": true, "id": 1, "id": 2)");
    EXPECT_EQ(p->Title, "upper");
    EXPECT_EQ(p->Permalink, "escaped");
    EXPECT_EQ(p->Duration, "3");
    EXPECT_TRUE(p->ExternalDownload);
    EXPECT_EQ(p->Id, 2);
}

// The skipped "meta" object holds a "ploks" key of its own with id 99. If the skip ended early or
// lost count of the nesting, that clip could land in the page. The 1e999 inside it is beyond a
// double, so a skipped number must be checked for its form, not converted.
TEST(JsonDecode, UnknownKeysAreSkippedWithTheirWholeValue) {
    auto t = Decode<Timeline>(
        R"({"meta": {"ploks": [{"id": 99}], "x": [true, null, 1e999, "s"]}, "page": 4,
            "ploks": [{"id": 1, "whatever": {"a": [[], {}]}}]})");
    EXPECT_EQ(t->Page, 4);
    ASSERT_EQ(t->Ploks->size(), 1u);
    EXPECT_EQ(t->Ploks->at(0)->Id, 1);
}

// A repost is read as a full clip, with its own channel, file versions and further repost, and not
// as a shortened record.
TEST(JsonDecode, RepostsNestWholeClips) {
    auto p = Clip(R"("id": 1, "replok_to": {"id": 2, "file_versions": {"share": {"default": "s"}},
                     "channel": {"id": 5}, "replok_to": {"id": 3}})");
    ASSERT_TRUE(p->ReplokTo);
    EXPECT_EQ(p->ReplokTo->Id, 2);
    EXPECT_EQ(p->ReplokTo->FileVersions->share->Url, "s");
    EXPECT_EQ(p->ReplokTo->Channel->Id, 5);
    ASSERT_TRUE(p->ReplokTo->ReplokTo);
    EXPECT_EQ(p->ReplokTo->ReplokTo->Id, 3);
}

// The clock time stays as written and the offset is kept beside it in minutes: 17:44:40+03:00
// gives hour 17 and offset 180, not hour 14 in UTC. Z becomes offset 0.
TEST(JsonDecode, DateTimesKeepTheirOffset) {
    auto p =
        Clip(R"("created_at": "2016-03-10T17:44:40+03:00", "updated_at": "2016-03-10T17:44:40Z")");
    ASSERT_TRUE(p->CreatedAt);
    EXPECT_EQ(p->CreatedAt->offsetMinutes, 180);
    EXPECT_EQ(p->CreatedAt->hour, 17);
    EXPECT_EQ(p->CreatedAt->ToIso8601(), "2016-03-10T17:44:40+03:00");
    EXPECT_EQ(p->UpdatedAt->offsetMinutes, 0);
}

// The member names do not follow the JSON keys, so a rename on either side must keep this mapping:
// under video "higher" fills High, "high" fills Medium and "med" fills Small. The text also
// contains near misses that must be ignored. For instance, the outer version lists get "versions"
// in one record and "version" in the other, and neither is the key that its record reads.
TEST(JsonDecode, MediaVersionsReadTheirOwnKeys) {
    auto p = Clip(R"("file_versions": {
        "share": {"url": "wrong key"},
        "html5": {"video": {"higher": {"size": 1, "url": "hi"}, "high": {"size": 2, "url": "mid"},
                            "med": {"size": 3, "url": "lo"}},
                  "audio": {"high": {"size": 4, "url": "a"}}},
        "web_chunks": {"template": "t", "types": ["ts"], "version": ["360"], "chunks": [1, 2]},
        "mobile": {"audio": ["one"], "video": "v"}},
      "flv_audio_versions": {"versions": ["x"], "chunks": {"version": ["64"]}},
      "audio_versions": {"version": ["x"], "chunks": {"versions": ["128"], "chunks": [7]}},
      "dimensions": {"big": [480, 852], "med": [360, 640]})");
    const auto& fv = *p->FileVersions;
    // The share record reads its address from "default", so the "url" given here counts as
    // unknown. The last check of this test supplies the right key.
    EXPECT_FALSE(fv.share->Url);
    EXPECT_EQ(fv.Html5->Video->High->Url, "hi");
    EXPECT_EQ(fv.Html5->Video->Medium->Url, "mid");
    EXPECT_EQ(fv.Html5->Video->Small->Size, 3);
    // Audio has the same shift as video: its "high" lands in Medium, and High stays unset because
    // no "higher" was sent.
    EXPECT_FALSE(fv.Html5->Audio->High);
    EXPECT_EQ(fv.Html5->Audio->Medium->Url, "a");
    EXPECT_EQ(fv.WebChunks->Template, "t");
    EXPECT_EQ(fv.WebChunks->Types->at(0), "ts");
    EXPECT_EQ(fv.WebChunks->Versions->at(0), "360");
    EXPECT_EQ(*fv.WebChunks->Chunks, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(fv.mobile->AudioUrls->size(), 1u);
    EXPECT_EQ(fv.mobile->videourl, "v");
    EXPECT_FALSE(p->FlvAudioVersions->Versions);
    EXPECT_EQ(p->FlvAudioVersions->ChunksList->Versions->at(0), "64");
    EXPECT_FALSE(p->AudioVersions->Versions);
    EXPECT_EQ(p->AudioVersions->ChunksList->Versions->at(0), "128");
    EXPECT_EQ(*p->AudioVersions->ChunksList->ChunksList, std::vector<int32_t>{7});
    EXPECT_EQ(*p->Dimensions->Medium, (std::vector<int32_t>{360, 640}));
    EXPECT_FALSE(p->Dimensions->Small);

    EXPECT_EQ(Clip(R"("file_versions": {"share": {"default": "ok"}})")->FileVersions->share->Url,
              "ok");
}

// The member is either a record or nothing, and a boolean is translated into that. True creates a
// record with neither type nor url, false leaves the pointer null, and ToBool reads back only
// whether there is a record.
TEST(JsonDecode, ExternalDownloadTakesABooleanInPlaceOfTheObject) {
    using Versions::ExternalDownload;
    auto off = Clip(R"("external_download": false)");
    EXPECT_FALSE(ExternalDownload::ToBool(off->ExternalDownload));
    auto on = Clip(R"("external_download": true)");
    ASSERT_TRUE(ExternalDownload::ToBool(on->ExternalDownload));
    EXPECT_FALSE(on->ExternalDownload->Type);
    EXPECT_FALSE(on->ExternalDownload->Url);
    auto full = Clip(R"("external_download": {"type": "yt", "url": "u"})");
    EXPECT_EQ(full->ExternalDownload->Type, "yt");
    EXPECT_EQ(full->ExternalDownload->Url, "u");
    EXPECT_FALSE(ExternalDownload::FromBool(false));
    EXPECT_TRUE(ExternalDownload::FromBool(true));
}

TEST(JsonDecode, ATopLevelArrayDecodesAsASequenceInOrder) {
    auto tags = Json::DecodeSequence<Tag>(
        R"([{"id": 1, "title": "a"}, {"id": 2, "title": "b"}, {"id": 3, "title": "c"}])");
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 3u);
    EXPECT_EQ(tags->at(0)->Title, "a");
    EXPECT_EQ(tags->at(2)->Id, 3);
    // An empty array is a sequence of size 0, whereas blank text and null give no sequence at all.
    // A single object is not taken as a sequence of one, and a bad element fails the whole call.
    EXPECT_EQ(Json::DecodeSequence<Tag>("[]")->size(), 0u);
    EXPECT_FALSE(Json::DecodeSequence<Tag>(""));
    EXPECT_FALSE(Json::DecodeSequence<Tag>("null"));
    EXPECT_THROW(Json::DecodeSequence<Tag>(R"({"id": 1})"), DecodeException);
    EXPECT_THROW(Json::DecodeSequence<Tag>(R"([{"id": "x"}])"), DecodeException);
}

// A clip with every kind of member, nested records, escapes and numbers in text fields.
const char* const kRichClip = R"({"flag": 1.50, "abuses": "0", "like": null,
    "audio_file_url": "http://a.example/\u00e9\"x\"", "in_my_best2015": true, "id": -9,
    "title": "t\\u", "channel_id": 2147483647, "created_at": "2016-03-10T17:44:40+03:00",
    "updated_at": "2016-02-29T00:00:00Z", "views_count": "", "cotd": false,
    "published": true, "replok_to": {"id": 2, "replok_to": {"id": 3, "tags": []}},
    "duration": 9.84, "file_versions": {"web": {"template": "w", "types": ["mp4", null],
    "version": ["360"]}, "html5": {"video": {"higher": {"size": 1, "url": "u"}}},
    "share": {"default": "s"}}, "tags": [{"id": 1, "title": "a", "value": "b"}, null],
    "channel": {"id": 5, "description": "d", "created_at": ""}, "external_download": true,
    "dimensions": {"big": [1, 2, 3, 4, 5, 6, 7, 8, 9], "med": [-1]}, "percent_done": 0})";

// Guards against a reader that works only while keys arrive in the order of its table. The source
// clip leaves many members out, but its encoding writes those too, as null or with their initial
// value, so the reversed text exercises the full set. Any member that is lost or misplaced shows
// up as a difference between the two encodings.
TEST(JsonDecode, MembersInAnyOrderDecodeAlike) {
    std::shared_ptr<Plok> inOrder = Decode<Plok>(kRichClip);
    // The encoding holds all 61 members in table order; decode them last first.
    const std::string compact = Json::Encode(*inOrder);
    std::vector<std::string> members;
    // Split the compact encoding into its top-level members.
    int depth = 0;
    bool inString = false;
    // Starting at 1 skips the opening brace, and the loop bound leaves out the closing one, so
    // depth 0 means directly inside the clip. With {"a":1,"b":[2,3]} the comma at index 6 cuts off
    // "a":1 and start moves to 7, while the comma between 2 and 3 is at depth 1 and is passed
    // over.
    std::size_t start = 1;
    for (std::size_t i = 1; i + 1 < compact.size(); ++i) {
        char c = compact[i];
        if (inString) {
            // The character after a backslash is stepped over, so an escaped quote does not end
            // the string. The audio address contains such quotes; taking one for the end would
            // turn the string state around for the rest of the text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == ',' && depth == 0) {
            members.push_back(compact.substr(start, i - start));
            start = i + 1;
        }
    }
    // No comma follows the last member, so it is added here. The length stops one short of the end
    // to drop the closing brace: in the example above, 17 - 1 - 7 gives the 9 characters of
    // "b":[2,3].
    members.push_back(compact.substr(start, compact.size() - 1 - start));
    ASSERT_EQ(members.size(), 61u);
    std::string reversed = "{";
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        reversed += *it;
        reversed += it + 1 == members.rend() ? "}" : ", ";
    }
    EXPECT_EQ(Json::Encode(*Decode<Plok>(reversed)), compact);
    EXPECT_EQ(inOrder->AudioFileUrl, "http://a.example/\xc3\xa9\"x\"");
    EXPECT_EQ(inOrder->Title, "t\\u");
    EXPECT_EQ(inOrder->Flag, "1.50");
    EXPECT_EQ(inOrder->Id, -9);
    EXPECT_EQ(inOrder->Dimensions->Big->size(), 9u);
    EXPECT_EQ(inOrder->ReplokTo->ReplokTo->Id, 3);
    // A null among the tags keeps its place as a null pointer, so the list has two elements, and
    // code that walks it must check each one.
    EXPECT_EQ(inOrder->Tags->size(), 2u);
    EXPECT_FALSE(inOrder->Tags->at(1));
}

TEST(JsonDecode, OwnedTextsDecodeInPlaceOrFromACopyAlike) {
    const std::string expected = Json::Encode(*Decode<Plok>(kRichClip));
    // Shrinking is only a request to the library. Nothing below relies on its being granted, as
    // both strings must give the same encoding anyway.
    std::string tight = kRichClip;
    tight.shrink_to_fit();
    std::string roomy;
    // The room is reserved before the text is assigned, so that at least kReadPadding unused bytes
    // lie behind it. The assert below confirms this; without that room the loop could run the same
    // route twice and still pass.
    roomy.reserve(std::string(kRichClip).size() + Json::detail::kReadPadding);
    roomy = kRichClip;
    ASSERT_GE(roomy.capacity() - roomy.size(), Json::detail::kReadPadding);
    for (const std::string* text : {&tight, &roomy}) {
        auto clip = Json::detail::DecodeOwned<Plok>(*text);
        ASSERT_TRUE(clip);
        EXPECT_EQ(Json::Encode(*clip), expected);
    }
    std::string tags = R"([{"id": 1}, {"id": 2}])";
    EXPECT_EQ(Json::detail::DecodeSequenceOwned<Tag>(tags)->size(), 2u);
    EXPECT_FALSE(Json::detail::DecodeOwned<Plok>(std::string(" null ")));
    std::string bad = R"({"id": 1} x)";
    bad.reserve(200);
    EXPECT_THROW(Json::detail::DecodeOwned<Plok>(bad), DecodeException);
}

// Every cut of a valid text fails cleanly, read from a copy or in place: nothing reads past the
// end or mistakes the padding for content.
TEST(JsonDecode, EveryTruncationFails) {
    const std::string whole = kRichClip;
    // Length 0 is left out because empty text is no record and does not throw, and the full length
    // is left out because it is valid.
    for (std::size_t length = 1; length < whole.size(); ++length) {
        // The view points into the whole text, so the bytes behind the cut are its valid
        // continuation. A reader that ran past the end would find a complete clip there and
        // succeed, which is exactly what this would catch.
        const std::string_view cut(whole.data(), length);
        if (cut.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
        EXPECT_THROW(Decode<Plok>(cut), DecodeException) << cut;
        std::string owned(cut);
        // The spare room is requested after the cut has been copied, so the string still ends at
        // the cut and has unused capacity behind it.
        owned.reserve(length + 100);
        EXPECT_THROW(Json::detail::DecodeOwned<Plok>(owned), DecodeException) << cut;
    }
}

// An integer member takes plain digits with an optional minus. 1.0 and 1e2 are refused although
// their values are whole, and -0 reads as 0. Both 64-bit limits fit, and one step past either
// fails instead of wrapping round.
TEST(JsonDecode, IntegersAreReadExactlyAndNothingElsePasses) {
    struct Case {
        const char* json;
        bool fits;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"12345678901234567890123", false, 0},
        {"1.0", false, 0},
        {"1e2", false, 0},
        {"01", false, 0},
        {"-", false, 0},
        {"- 1", false, 0},
        {"1x", false, 0},
        {"true", false, 0},
        {"[1]", false, 0},
    };
    for (const auto& c : cases) {
        std::string text = std::string(R"({"id": )") + c.json + "}";
        if (c.fits) {
            EXPECT_EQ(Decode<Plok>(text)->Id, c.value) << c.json;
        } else {
            EXPECT_THROW(Decode<Plok>(text), DecodeException) << c.json;
        }
    }
    // Every length of digits, short ones read in one go and long ones digit by digit.
    const std::string digits = "1234567890123456789";
    // All numbers tried here fit: the longest, 1234567890123456789, has 19 digits and is below the
    // maximum of 9223372036854775807, so stoll can supply the expected value without throwing. At
    // length 3 the cases are 123, -123 and 100.
    for (std::size_t length = 1; length <= digits.size(); ++length) {
        for (const std::string& number : {digits.substr(0, length), "-" + digits.substr(0, length),
                                          "1" + std::string(length - 1, '0')}) {
            auto clip = Decode<Plok>(R"({"id": )" + number + "}");
            EXPECT_EQ(clip->Id, std::stoll(number)) << number;
        }
        // The same lengths with a single fault, to show that neither way of reading lets one
        // through. At length 3 these are 0123, 12x and 123.5: a leading zero, a letter in the last
        // place and a fraction.
        for (const std::string& bad :
             {"0" + digits.substr(0, length), digits.substr(0, length - 1) + "x",
              digits.substr(0, length) + ".5"}) {
            EXPECT_THROW(Decode<Plok>(R"({"id": )" + bad + "}"), DecodeException) << bad;
        }
    }
}

// The table gives no verdicts, because DateTimeOffset::Parse decides for each text and the JSON
// route has to match it, in value as well as in refusal. An empty text would not belong here: the
// parser refuses it, whereas as a member it just leaves the date-time unset.
TEST(JsonDecode, DateTimesDecodeAsTheirParserReadsThem) {
    const char* texts[] = {
        "2016-03-10T17:44:40+03:00", "2016-03-10T17:44:40-03:30", "2016-03-10T17:44:40Z",
        "2016-02-29T00:00:00Z",      "2015-02-29T00:00:00Z",      "2000-02-29T23:59:59+14:00",
        "1900-02-29T00:00:00Z",      "2016-04-31T00:00:00Z",      "2016-03-10T17:44:40+14:01",
        "2016-03-10T17:44:60Z",      "2016-03-10T24:00:00+00:00", "0000-01-01T00:00:00Z",
        "2016-03-10t17:44:40z",      "2016-03-10T17:44:40+0300",  "2016-03-10T17:44:40.5Z",
        "2016-13-10T17:44:40+03:00", "2016-03-10T17:44:40+03:0x", "2016-03-10 17:44:40+03:00",
        "2017-05-30T10:05:32+03",    "2016-02-29T12:00:00+03:00", "2015-02-29T12:00:00+03:00",
        "2016-01-31T12:00:00+03:00", "2016-06-31T12:00:00+03:00", "2016-03-10T17:60:40+03:00",
        "2016-03-10T17:44:40+03:60", "2016-03-10T17:44:40+15:00", "2016-00-10T17:44:40+03:00",
        "2016-03-00T17:44:40+03:00", "0000-03-10T17:44:40+03:00", "2016-03-10T17:44:40+03:00 ",
    };
    for (const char* text : texts) {
        std::optional<DateTimeOffset> parsed = DateTimeOffset::Parse(text);
        std::string json = std::string(R"({"created_at": ")") + text + "\"}";
        if (parsed) {
            auto channel = Decode<Channel>(json);
            ASSERT_TRUE(channel->CreatedAt) << text;
            EXPECT_EQ(*channel->CreatedAt, *parsed) << text;
        } else {
            EXPECT_THROW(Decode<Channel>(json), DecodeException) << text;
        }
    }
}

// One clip whose date-time has an hours-only offset used to fail the whole page.
TEST(JsonDecode, APageWithAnHoursOnlyOffsetDecodes) {
    auto page = Decode<Timeline>(R"({"page": 1, "ploks": [
        {"id": 1, "created_at": "2016-03-10T17:44:40+03:00"},
        {"id": 2, "created_at": "2017-05-30T10:05:32+03", "published_at": "2017-05-30T10:05:32-0130"}]})");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Ploks->size(), 2u);
    const Plok& clip = *page->Ploks->at(1);
    EXPECT_EQ(clip.CreatedAt->offsetMinutes, 180);
    // Printing brings the short forms of an offset to a single one: +03 becomes +03:00 and -0130
    // becomes -01:30. The encoder writes that form too, not the text that was read.
    EXPECT_EQ(clip.CreatedAt->ToIso8601(), "2017-05-30T10:05:32+03:00");
    EXPECT_EQ(clip.PublishedAt->ToIso8601(), "2017-05-30T10:05:32-01:30");
    EXPECT_NE(Json::Encode(clip).find(R"("created_at":"2017-05-30T10:05:32+03:00")"),
              std::string::npos);
}

TEST(JsonDecode, EscapesAreCheckedEverywhere) {
    // The two escapes form one surrogate pair for U+1F600: 0x10000 + 0x3D * 0x400 + 0x200. It has
    // to come out as a single four-byte UTF-8 character, not as two characters of three bytes
    // each.
    EXPECT_EQ(Decode<Plok>(R"({"title": "\ud83d\ude00\n\/"})")->Title, "\xf0\x9f\x98\x80\n/");
    // Faulty escapes are refused in a known text, in a skipped value and in a skipped key. In the
    // last case the backslash escapes the closing quote, so the string runs on to the end of the
    // text.
    for (const char* text : {R"({"title": "\ud83d"})", R"({"x": "\q"})", R"({"x\z": 1})",
                             R"({"title": "\u12"})", R"({"x": ["\u00e9", "\"]})"}) {
        EXPECT_THROW(Decode<Plok>(text), DecodeException) << text;
    }
}

// RFC 8259 corner by corner. Each case is one JSON value, tried three ways: as the whole
// document (the prettifier, which takes any value), as the value of an unknown key (skipped, yet
// walked) and as the value of a known text field, which keeps a valid scalar's text. The three
// must agree on validity; a valid object or array in the text field fails for its type only.
struct ConformanceCase {
    // A view carries its length, which lets a case contain a NUL byte; a plain character pointer
    // would end there.
    std::string_view json;
    bool valid;
    // What the text field holds for a valid scalar; nullptr for null and for structures.
    const char* text;
};

std::string Deep(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Both strings must stay above the table. Its views point into them, and objects in one source
// file are initialised in the order of their definitions. The limit on nesting lies somewhere
// between the two depths: 100 levels pass, even with the enclosing object added, and 300 fail
// although the brackets match.
const std::string kDeepValid = Deep(100);
const std::string kDeepInvalid = Deep(300);

// A new invalid case must also be invalid once it stands inside an object. For example, 1, "b": 2
// is no document by itself but would become valid after a key. Numbers and literals list their
// text as written, strings their decoded content.
const ConformanceCase kConformance[] = {
    // numbers
    {"0", true, "0"},
    {"-0", true, "-0"},
    {"7", true, "7"},
    {"-12", true, "-12"},
    {"0.5", true, "0.5"},
    {"-0.0e-0", true, "-0.0e-0"},
    {"1.5e10", true, "1.5e10"},
    {"1E-2", true, "1E-2"},
    {"1e+2", true, "1e+2"},
    {"1e007", true, "1e007"},
    {"123456789012345678901234567890", true, "123456789012345678901234567890"},
    {"1e400", true, "1e400"},
    {"-1e-400", true, "-1e-400"},
    {"01", false, nullptr},
    {"-01", false, nullptr},
    {"00", false, nullptr},
    {"+1", false, nullptr},
    {".5", false, nullptr},
    {"1.", false, nullptr},
    {"1.e2", false, nullptr},
    {"1e", false, nullptr},
    {"1e+", false, nullptr},
    {"1E-", false, nullptr},
    {"-", false, nullptr},
    {"--1", false, nullptr},
    {"- 1", false, nullptr},
    {"1.5.5", false, nullptr},
    {"0x10", false, nullptr},
    {"1_000", false, nullptr},
    {"NaN", false, nullptr},
    {"Infinity", false, nullptr},
    {"-Infinity", false, nullptr},
    {"1 2", false, nullptr},
    // literals
    {"true", true, "true"},
    {"false", true, "false"},
    {"null", true, nullptr},
    {"True", false, nullptr},
    {"tru", false, nullptr},
    {"truee", false, nullptr},
    {"nul", false, nullptr},
    {"NULL", false, nullptr},
    {"falsey", false, nullptr},
    {"undefined", false, nullptr},
    // strings and escapes
    {R"("")", true, ""},
    {R"("abc")", true, "abc"},
    {R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
    {R"("\u0041\u00e9\u20AC")", true, "A\xc3\xa9\xe2\x82\xac"},
    {R"("\uD83D\uDE00")", true, "\xf0\x9f\x98\x80"},
    {R"("\u0000")", true, "\0"},  // the field holds one NUL: compared by size below
    {R"("\uFFFF")", true, "\xef\xbf\xbf"},
    {R"("\x")", false, nullptr},
    {R"("\U0041")", false, nullptr},
    {R"("\u12")", false, nullptr},
    {R"("\u12G4")", false, nullptr},
    {R"("\uD83D")", false, nullptr},
    {R"("\uDE00")", false, nullptr},
    {R"("\uD83Dx")", false, nullptr},
    {R"("\uD83D\u0041")", false, nullptr},
    {R"("\uD83D\uD83D")", false, nullptr},
    {R"("\)", false, nullptr},
    {R"("abc)", false, nullptr},
    {R"('abc')", false, nullptr},
    {"\"a\x01z\"", false, nullptr},
    {"\"a\tz\"", false, nullptr},
    {"\"a\nz\"", false, nullptr},
    {std::string_view("\"a\0z\"", 5), false, nullptr},
    {"\"a\x7fz\"", true, "a\x7fz"},
    // UTF-8
    {"\"\xc3\xa9\"", true, "\xc3\xa9"},
    {"\"\xe2\x82\xac\"", true, "\xe2\x82\xac"},
    {"\"\xf0\x9f\x98\x80\"", true, "\xf0\x9f\x98\x80"},
    {"\"\xf4\x8f\xbf\xbf\"", true, "\xf4\x8f\xbf\xbf"},
    {"\"\x80\"", false, nullptr},
    {"\"\xc3\"", false, nullptr},
    {"\"\xc0\xaf\"", false, nullptr},
    {"\"\xe0\x80\xaf\"", false, nullptr},
    {"\"\xed\xa0\x80\"", false, nullptr},
    {"\"\xf4\x90\x80\x80\"", false, nullptr},
    {"\"\xe2\x82\"", false, nullptr},
    {"\"\xff\"", false, nullptr},
    {"\xc3\xa9", false, nullptr},
    // white space: space, tab, line feed and carriage return only
    {" \t\r\n[ 1 ,\t2\r\n] \n", true, nullptr},
    {"\f[]", false, nullptr},
    {"[\v]", false, nullptr},
    {"[\xc2\xa0]", false, nullptr},
    {"[1,\xe2\x80\xa8 2]", false, nullptr},
    {"\xef\xbb\xbf[]", false, nullptr},
    // structure and nesting
    {"[]", true, nullptr},
    {"{}", true, nullptr},
    {"[[], {}, [[]]]", true, nullptr},
    {R"({"a": {"b": {"c": [1, "x", null]}}})", true, nullptr},
    {R"({"a": 1, "a": 2})", true, nullptr},
    {R"({"": 0, "\u00e9": 1, "\"": 2})", true, nullptr},
    {kDeepValid, true, nullptr},
    {kDeepInvalid, false, nullptr},
    {"[1,]", false, nullptr},
    {"[,1]", false, nullptr},
    {"[1,,2]", false, nullptr},
    {"[1 2]", false, nullptr},
    {"[1:2]", false, nullptr},
    {R"({"a": 1,})", false, nullptr},
    {R"({,"a": 1})", false, nullptr},
    {R"({"a"})", false, nullptr},
    {R"({"a":})", false, nullptr},
    {R"({"a" 1})", false, nullptr},
    {R"({"a"::1})", false, nullptr},
    {R"({1: 1})", false, nullptr},
    {R"({a: 1})", false, nullptr},
    {R"({"a": 1 "b": 2})", false, nullptr},
    {R"({"a", 1})", false, nullptr},
    {R"(["a": 1])", false, nullptr},
    {R"({"a": "\x"})", false, nullptr},
    {R"({"\x": 1})", false, nullptr},
    {"[", false, nullptr},
    {"]", false, nullptr},
    {"{", false, nullptr},
    {"}", false, nullptr},
    {"[1", false, nullptr},
    {R"({"a": 1)", false, nullptr},
    {"[}", false, nullptr},
    {"{]", false, nullptr},
    // trailing content
    {"{} {}", false, nullptr},
    {"[] x", false, nullptr},
    {"{}}", false, nullptr},
    {"[]]", false, nullptr},
    {"1,", false, nullptr},
    {"\"a\" \"b\"", false, nullptr},
    {"null null", false, nullptr},
    {std::string_view("[]\0", 3), false, nullptr},
    // empty input
    {"", false, nullptr},
    {" \n\t", false, nullptr},
};

TEST(JsonConformance, EveryCornerOfTheGrammarHasOneVerdictWhereverItStands) {
    for (const auto& c : kConformance) {
        const std::string json(c.json);
        // Keeps the hundreds of brackets of the deep cases out of the failure messages.
        const std::string label = json.size() > 40 ? json.substr(0, 40) + "..." : json;

        bool prettified = true;
        try {
            Json::Prettify(json);
        } catch (const DecodeException&) {
            prettified = false;
        }
        EXPECT_EQ(prettified, c.valid) << "whole document: " << label;

        // The title behind the value shows where the skip ended: if it stopped too early or too
        // late, the title would be lost or the decode would fail.
        const std::string unknown = R"({"id": 1, "not_a_member": )" + json + R"(, "title": "t"})";
        if (c.valid) {
            std::shared_ptr<Plok> clip;
            EXPECT_NO_THROW(clip = Decode<Plok>(unknown)) << "unknown key: " << label;
            if (clip) {
                EXPECT_EQ(clip->Title, "t") << "unknown key: " << label;
            }
        } else {
            EXPECT_THROW(Decode<Plok>(unknown), DecodeException) << "unknown key: " << label;
            // Blank text is invalid in all three placements, but as a whole document it decodes to
            // no record, so it needs a check of its own.
            if (json.find_first_not_of(" \t\r\n") == std::string::npos) {
                EXPECT_EQ(Decode<Plok>(json), nullptr) << "blank is no record, not a failure";
            } else {
                EXPECT_THROW(Decode<Plok>(json), DecodeException) << "whole document: " << label;
            }
        }

        const std::string known = R"({"title": )" + json + "}";
        // The first character that is not white space tells a structure from a scalar. One valid
        // case begins with blanks, so looking at the very first character would misjudge it, and
        // for blank text there is nothing to index.
        const std::size_t first = json.find_first_not_of(" \t\r\n");
        const bool structure =
            first != std::string::npos && (json[first] == '[' || json[first] == '{');
        if (!c.valid) {
            EXPECT_THROW(Decode<Plok>(known), DecodeException) << "known field: " << label;
        } else if (structure) {
            // The message is compared here because the exception alone would prove little: a
            // wrongly reported syntax error would throw the same type.
            try {
                Decode<Plok>(known);
                ADD_FAILURE() << "known field took a structure: " << label;
            } catch (const DecodeException& e) {
                EXPECT_EQ(e.ReaderMessage(), "expected a string, a number or null for a text")
                    << "known field: " << label;
            }
        } else {
            std::shared_ptr<Plok> clip;
            EXPECT_NO_THROW(clip = Decode<Plok>(known)) << "known field: " << label;
            // EXPECT_NO_THROW records a failure but carries on, so the pointer may still be null
            // at this point.
            if (!clip) continue;
            if (c.text == nullptr) {
                EXPECT_FALSE(clip->Title) << "known field: " << label;
            } else {
                // The expected text is a plain character pointer, so a string built from it would
                // stop at the NUL and be empty. That one case is recognised by its JSON spelling
                // and gets a string of length 1.
                const std::string expected =
                    json == R"("\u0000")" ? std::string(1, '\0') : std::string(c.text);
                EXPECT_EQ(clip->Title, expected) << "known field: " << label;
            }
        }
    }
}

// Records share the memory of their page; each one lives as long as anything refers to it, on
// whichever thread the last reference goes.
TEST(JsonDecode, RecordsOutliveTheirPageAndMayBeReleasedOnAnyThread) {
    std::string text = R"({"ploks": [)";
    for (int i = 0; i < 300; ++i) {
        text += (i ? ", " : "") + std::string(R"({"id": )") + std::to_string(i) +
                R"(, "channel": {"id": 1, "title": "a title longer than the short form"}})";
    }
    text += "]}";
    std::vector<std::shared_ptr<Plok>> kept;
    std::vector<std::thread> releasers;
    for (int round = 0; round < 4; ++round) {
        auto page = Decode<Timeline>(text);
        ASSERT_EQ(page->Ploks->size(), 300u);
        // The rounds keep the clips with ids 0, 70, 140 and 210. The first three are also among
        // the 150 handed to the thread, so two threads hold references to the same record; the
        // fourth is not, and its page is dropped as the round ends.
        kept.push_back(page->Ploks->at(static_cast<std::size_t>(round) * 70));
        std::vector<std::shared_ptr<Plok>> half(page->Ploks->begin(), page->Ploks->begin() + 150);
        // Moving the list leaves the test thread without references of its own to these clips, so
        // they really are let go on the other thread. The lambda has to be mutable because it
        // clears what it captured.
        releasers.emplace_back([half = std::move(half)]() mutable { half.clear(); });
    }
    // Joined before the checks, so that by then the pages and the halves are gone and only the
    // kept pointers hold their clips.
    for (auto& releaser : releasers) releaser.join();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]->Id, static_cast<int64_t>(i * 70));
        EXPECT_EQ(kept[i]->Channel->Title, "a title longer than the short form");
    }
}

TEST(JsonEncode, MakeReplokDtoIsCompactWithTwoStringsInOrder) {
    Dto::MakeReplokDto dto;
    dto.ReplokToId = "12";
    dto.ChannelId = "34";
    EXPECT_EQ(Json::Encode(dto), R"({"replok_to_id":"12","channel_id":"34"})");
    // Members without a value are written as null, not left out, so the receiver gets both keys
    // whatever was set.
    EXPECT_EQ(Json::Encode(Dto::MakeReplokDto{}), R"({"replok_to_id":null,"channel_id":null})");
}

TEST(JsonEncode, TextsAreEscapedAndTheOutputDecodesToTheSameRecord) {
    Authorization a;
    // The quote, the backslash, the line feed and the control byte have to be escaped, while the
    // accented letter is written as it is. A hex escape takes in all hex digits that follow it, so
    // a letter from a to f placed right after \x01 would change the byte.
    a.AccessToken = "q\"\\\n\x01é";
    EXPECT_EQ(Json::Encode(a),
              R"({"access_token":"q\"\\\n\u0001é","token_type":null,"expires_in":null,)"
              R"("scope":null,"created_at":null})");

    const std::string clip = R"({"id": 5, "title": "t", "duration": 9.84, "published": true,
        "created_at": "2016-03-10T17:44:40.5-02:30", "tags": [{"id": 1, "title": "a"}],
        "file_versions": {"share": {"default": "u"}, "mobile": {"audio": [null, "x"]}},
        "external_download": true, "replok_to": {"id": 6}, "dimensions": {"big": [1, 2]}})";
    std::string once = Json::Encode(*Decode<Plok>(clip));
    // The second encoding is compared with the first, not with the source, because the first
    // already changes the spelling: the duration 9.84 becomes the string "9.84". From then on the
    // text has to stay the same.
    EXPECT_EQ(Json::Encode(*Decode<Plok>(once)), once);
    EXPECT_NE(once.find(R"("created_at":"2016-03-10T17:44:40.5-02:30")"), std::string::npos);
    EXPECT_NE(once.find(R"("duration":"9.84")"), std::string::npos);
}

// The json member is set, yet neither layout shows it, so encoding a page does not embed its raw
// text. The indented layout steps by two spaces and ends without a line break.
TEST(JsonEncode, TheTimelinesRawTextIsNotWritten) {
    Timeline t;
    t.json = "raw";
    EXPECT_EQ(Json::Encode(t), R"({"page":0,"total_pages":0,"per_page":0,"ploks":null})");
    EXPECT_EQ(Json::Encode(t, Json::Style::Indented),
              "{\n  \"page\": 0,\n  \"total_pages\": 0,\n  \"per_page\": 0,\n  \"ploks\": null\n}");
}

TEST(JsonPrettify, ReindentsByTwoSpacesAndKeepsEveryTokenAsWritten) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a":1,"b":[1e1,2.50,{}],"c":{"d":"\u00e9\n"},"e":[]})",
         "{\n  \"a\": 1,\n  \"b\": [\n    1e1,\n    2.50,\n    {}\n  ],\n  \"c\": {\n"
         "    \"d\": \"\\u00e9\\n\"\n  },\n  \"e\": []\n}"},
        {R"( [ 123456789012345678901234567890 , true,null ] )",
         "[\n  123456789012345678901234567890,\n  true,\n  null\n]"},
        {R"({"k":1,"k":2})", "{\n  \"k\": 1,\n  \"k\": 2\n}"},
        {R"("just text")", R"("just text")"},
        {"-0.0e-5", "-0.0e-5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::Prettify(c.in), c.out) << c.in;
    }
    // In the last text, the byte C3 announces a two-byte character but 28 cannot continue one, so
    // a string with broken UTF-8 is refused here as well.
    for (const char* bad : {"", "{", R"({"a":})", "[1,]", "1 2", "{'a':1}", "\"\xc3\x28\""}) {
        EXPECT_THROW(Json::Prettify(bad), DecodeException) << bad;
    }
}

// A large text is indexed a window at a time; cut into many small windows, any text gives what
// it gives whole: the same result, or the same failure with the same path.
TEST(JsonPrettify, ManySmallWindowsGiveWhatOneWindowGives) {
    const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
    const char* texts[] = {
        R"({"a":1,"b":[1e1,2.50,{}],"c":{"d":"\u00e9\n"},"e":[]})",
        // Strings that a cut could fall in: escaped quotes and backslashes, a long string, text
        // of several bytes per character, a surrogate pair.
        R"(["a\"b\\", "\\\"", "x\\", "y"])",
        R"({"long key with blanks": "a string longer than any small window is"})",
        "[\"caf\u00c3\u00a9\", \"\u00e7\u008c\u00ab\", \"\\ud83d\\ude00\"]",
        "[\"caf\xc3\xa9 \xe7\x8c\xab\xe7\x8c\xab \xf0\x9f\x98\x80\"]",
        R"(  {"k" : [ true , false , null , -0.5e+3 , 123456789012345678901234567890 ] }  )",
        "                                   \"white space before a string\"   ",
        deep.c_str(),
        R"("just a string")",
        "12345",
        // Failures, one fault each, where the cuts may fall anywhere around them.
        R"({"a":{"b\n":[1,2,tru]}})",
        R"({"a":[1,2,3,]})",
        R"({"a":"unclosed)",
        "[\"control \x01 in a string\"]",
        "[\"bad \xc3\x28 byte\"]",
        R"(["bad \q escape"])",
        R"(["lone \ud800 surrogate"])",
        R"({"a":1} {"b":2})",
        R"({"a" 1})",
        "[1 2]",
    };
    for (const char* text : texts) {
        // Both variables are filled in advance so that one loop serves both kinds of text: a valid
        // text leaves failure at "none", and a faulty one leaves whole empty.
        std::string whole;
        std::string failure = "none";
        try {
            whole = Json::Prettify(text);
        } catch (const DecodeException& e) {
            failure = e.what();
        }
        // Each size cuts the text in other places, so a fault that depends on a token being split
        // at one particular spot gets many chances to show.
        for (std::size_t window = 1; window <= 24; ++window) {
            SCOPED_TRACE(std::string(text) + " in windows of " + std::to_string(window));
            try {
                EXPECT_EQ(Json::detail::PrettifyInWindows(text, window), whole);
                // Catches the case where the windowed run succeeds on a text that failed as a
                // whole. The opposite case ends in the handler below, where no real message equals
                // "none".
                EXPECT_EQ(failure, "none");
            } catch (const DecodeException& e) {
                EXPECT_EQ(e.what(), failure);
            }
        }
    }
}

TEST(JsonPrettify, FromAStreamWritesNothingUntilTheWholeTextIsKnownToBeJson) {
    const std::string text = R"({"a":[1,{"b":"c"}],"d":"\u00e9"})";
    std::istringstream in(text);
    std::ostringstream out;
    Json::Prettify(in, out);
    EXPECT_EQ(out.str(), Json::Prettify(text));

    // Many pieces' worth: the output goes out piece by piece, and all of it.
    std::string large = "[";
    // Twenty thousand small objects make about 249,000 characters, enough to call for more than
    // one piece of output.
    for (int i = 0; i < 20000; ++i)
        large += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
    large += "]";
    std::istringstream bigIn(large);
    std::ostringstream bigOut;
    Json::Prettify(bigIn, bigOut);
    EXPECT_EQ(bigOut.str(), Json::Prettify(large));

    // Two of these texts go wrong only at their very last character, after a long valid stretch. A
    // version that wrote while it was still checking would already have sent output by then, and
    // the empty result below rules that out.
    for (const std::string& bad : {std::string(""), large + ",", large.substr(0, large.size() - 1),
                                   std::string(R"({"a":1} x)")}) {
        std::istringstream badIn(bad);
        std::ostringstream badOut;
        EXPECT_THROW(Json::Prettify(badIn, badOut), DecodeException) << bad.size();
        EXPECT_EQ(badOut.str(), "");
    }
    // A destination that refuses what it is given fails the call.
    std::istringstream again(text);
    std::ostringstream refusing;
    // With badbit set, the stream refuses whatever is written to it. The text itself is valid, so
    // the error has to be the transport kind and not a decode failure.
    refusing.setstate(std::ios::badbit);
    EXPECT_THROW(Json::Prettify(again, refusing), TransportException);
}

// The printed form is uniform: Z and a missing offset both become +00:00, a decimal comma becomes
// a point, a tenth fraction digit is dropped and a fraction of zeros disappears. A date alone
// means midnight and seconds may be missing, but an hour without minutes is refused. Offsets reach
// 14:00, so 14:01 fails. Leap years follow the century rule: 2000 has a 29 February, 1900 does
// not.
TEST(DateTimeOffset, ParsesIso8601AndRefusesWhatIsNotADate) {
    struct Case {
        const char* text;
        const char* iso;  // nullptr: does not parse
    } cases[] = {
        // the offset's forms
        {"2016-03-10T17:44:40+03:00", "2016-03-10T17:44:40+03:00"},
        {"2016-03-10T17:44:40+0300", "2016-03-10T17:44:40+03:00"},
        {"2016-03-10T17:44:40+03", "2016-03-10T17:44:40+03:00"},
        {"2016-03-10T17:44:40-03", "2016-03-10T17:44:40-03:00"},
        {"2016-03-10T17:44:40-00:30", "2016-03-10T17:44:40-00:30"},
        {"2016-03-10T17:44:40+14:00", "2016-03-10T17:44:40+14:00"},
        {"2016-03-10T17:44:40Z", "2016-03-10T17:44:40+00:00"},
        {"2016-03-10t17:44:40z", "2016-03-10T17:44:40+00:00"},
        {"2016-03-10T17:44:40", "2016-03-10T17:44:40+00:00"},
        {"2016-03-10T17:44:40+3", nullptr},
        {"2016-03-10T17:44:40+030", nullptr},
        {"2016-03-10T17:44:40+03:", nullptr},
        {"2016-03-10T17:44:40+03:0", nullptr},
        {"2016-03-10T17:44:40+03:000", nullptr},
        {"2016-03-10T17:44:40+03:00Z", nullptr},
        {"2016-03-10T17:44:40+", nullptr},
        {"2016-03-10T17:44:40Zz", nullptr},
        {"2016-03-10T17:44:40 +03:00", nullptr},
        // offsets out of range
        {"2016-03-10T17:44:40+14:01", nullptr},
        {"2016-03-10T17:44:40-15", nullptr},
        {"2016-03-10T17:44:40+03:60", nullptr},
        {"2016-03-10T17:44:40+99", nullptr},
        // fractions
        {"2016-03-10T17:44:40.125-0530", "2016-03-10T17:44:40.125-05:30"},
        {"2016-03-10T17:44:40,5+03", "2016-03-10T17:44:40.5+03:00"},
        {"2016-03-10T17:44:40.1234567891Z", "2016-03-10T17:44:40.123456789+00:00"},
        {"2016-03-10T17:44:40.000Z", "2016-03-10T17:44:40+00:00"},
        {"2016-03-10T17:44:40.Z", nullptr},
        {"2016-03-10T17:44.5Z", nullptr},
        // dates and times that do not exist
        {"2016-02-29T00:00:00Z", "2016-02-29T00:00:00+00:00"},
        {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00+00:00"},
        {"2015-02-29T00:00:00Z", nullptr},
        {"1900-02-29T00:00:00Z", nullptr},
        {"2017-02-30T00:00:00Z", nullptr},
        {"2016-04-31T00:00:00+03:00", nullptr},
        {"2016-12-31T23:59:59+03:00", "2016-12-31T23:59:59+03:00"},
        {"2016-13-01T00:00:00Z", nullptr},
        {"2016-00-01T00:00:00Z", nullptr},
        {"2016-01-00T00:00:00Z", nullptr},
        {"0000-01-01T00:00:00Z", nullptr},
        {"2016-03-10T24:00:00Z", nullptr},
        {"2016-03-10T23:60:00Z", nullptr},
        {"2016-03-10T23:59:60Z", nullptr},
        // the other shapes
        {"2016-03-10 17:44:40", "2016-03-10T17:44:40+00:00"},
        {"2016-03-10T17:44", "2016-03-10T17:44:00+00:00"},
        {"2016-03-10", "2016-03-10T00:00:00+00:00"},
        {"2016-03-10T", nullptr},
        {"2016-03-10T17", nullptr},
        {"2016-3-10", nullptr},
        {"16-03-10", nullptr},
        {"+2016-03-10", nullptr},
        {"2016-03-10T17:44:40+03:00x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = DateTimeOffset::Parse(c.text);
        if (c.iso == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            // Stops the test at this point, because the next line dereferences the result.
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->ToIso8601(), c.iso) << c.text;
            // The printed form reads back as the same value.
            EXPECT_EQ(DateTimeOffset::Parse(parsed->ToIso8601()), parsed) << c.text;
        }
    }
}

}  // namespace
