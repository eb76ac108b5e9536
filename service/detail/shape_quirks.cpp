/*
 * Gives chosen clips their unusual forms from a constant table, where each entry pairs a test on
 * the clip's index or fields with a change to the clip. One pass walks the table from top to
 * bottom and applies each entry whose test holds, so a clip can collect several forms. The result
 * depends only on the index and the clip passed in, with no state kept between calls.
 */
#include "service/detail/shape_quirks.h"

namespace PlokSample::detail {

namespace {

// The bound is exclusive: a clip created at exactly this second does not get the "in_my_best2015"
// form.
constexpr std::int64_t k2016 = 1451606400;  // 2016-01-01T00:00:00Z

// The rules are arithmetic on the index so that README can say which clips have which form.
constexpr ShapeQuirk kShapeQuirks[] = {
    {"\"share\":{\"default\":null}", [](int i, const ClipInfo&) { return i % 50 == 7; },
     [](ClipInfo& c) { c.hasShareUrl = false; }},
    {"no \"share\" at all", [](int i, const ClipInfo&) { return i % 100 == 57; },
     [](ClipInfo& c) { c.shareRecordMissing = true; }},
    {"\"duration\" as a JSON number", [](int, const ClipInfo& c) { return c.id % 2 == 0; },
     [](ClipInfo& c) { c.durationAsNumber = true; }},
    {"html5 \"higher\" URL ending in ?mobile", [](int i, const ClipInfo&) { return i % 3 == 0; },
     [](ClipInfo& c) { c.mobileSuffix = true; }},
    {"\"external_download\" as an object", [](int i, const ClipInfo&) { return i % 4 == 1; },
     [](ClipInfo& c) { c.externalDownload = true; }},
    {"liked by the user (\"like\":\"true\")", [](int i, const ClipInfo&) { return i % 6 == 2; },
     [](ClipInfo& c) { c.likedByUser = true; }},
    {"\"from_editor_v2\" true", [](int i, const ClipInfo&) { return i % 2 == 1; },
     [](ClipInfo& c) { c.fromEditorV2 = true; }},
    {"\"in_my_best2015\" true",
     [](int i, const ClipInfo& c) { return i % 5 == 0 && c.createdAt.unixSeconds < k2016; },
     [](ClipInfo& c) { c.inMyBest2015 = true; }},
    {"\"views_count\" null", [](int i, const ClipInfo&) { return i % 40 == 13; },
     [](ClipInfo& c) { c.viewsCount.reset(); }},
    {"visibility unlisted", [](int i, const ClipInfo&) { return i % 25 == 3; },
     [](ClipInfo& c) { c.visibility = "unlisted"; }},
    {"visibility friend", [](int i, const ClipInfo&) { return i % 50 == 40; },
     [](ClipInfo& c) { c.visibility = "friend"; }},
    {"visibility private", [](int i, const ClipInfo&) { return i % 100 == 77; },
     [](ClipInfo& c) { c.visibility = "private"; }},
};

}  // namespace

// Index 57 with id 1058 matches six entries: both share forms (57 % 50 = 7, 57 % 100 = 57), the
// numeric duration, the mobile suffix, the object download and the editor flag. The three
// visibility tests can never meet on one index, so their order does not matter.
void ApplyShapeQuirks(int index, ClipInfo& clip) {
    for (const ShapeQuirk& quirk : kShapeQuirks) {
        if (quirk.applies(index, clip)) {
            quirk.apply(clip);
        }
    }
}

}  // namespace PlokSample::detail
