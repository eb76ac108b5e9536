/*
 * Checks the generated catalogue of clips, channels and tags, and the text form of its moments.
 * The same seed must give the same clips, and the data must hold enough unusual cases for the
 * tests of players and clients. Lookups by id, permalink and tag name must lead to the same
 * objects, and a repost added later must fit in with the clips already there.
 */
#include "service/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace PlokSample {
namespace {

// Everything a feed shows of a clip, as one text, to compare catalogues whole.
std::string Render(const Catalogue& c) {
    std::string out;
    for (const auto& clip : c.Clips()) {
        out += std::to_string(clip.id) + " " + clip.permalink + " " + clip.title + " " +
               std::to_string(clip.channelId) + " " + FormatMoment(clip.createdAt) + " " +
               std::to_string(clip.likesCount) + " " + std::to_string(clip.media) + "\n";
    }
    return out;
}

TEST(CatalogueTest, SameSeedSameCatalogueOtherSeedAnother) {
    EXPECT_EQ(Render(Catalogue::Generate()), Render(Catalogue::Generate()));
    EXPECT_NE(Render(Catalogue::Generate(1)), Render(Catalogue::Generate(2)));
}

TEST(CatalogueTest, CoversWhatPlayersAndClientsMeet) {
    Catalogue c = Catalogue::Generate();
    EXPECT_GE(c.Clips().size(), 200u);
    EXPECT_EQ(c.Channels().size(), 20u);
    EXPECT_GE(c.Tags().size(), 12u);
    // The bytes C3 A9 are a small e with an acute accent in UTF-8. The other names bring in a
    // space and a slash, which need care in a URL.
    for (const char* name : {"memes", "cats", "caf\xC3\xA9", "street art", "ac/dc"}) {
        EXPECT_NE(c.FindTag(name), nullptr) << name;
    }
    // C3 89 is the capital of C3 A9, so ignoring case has to reach beyond ASCII. The pointers are
    // compared, so both spellings must find one tag; the loop above rules out two null results.
    EXPECT_EQ(c.FindTag("CAF\xC3\x89"), c.FindTag("caf\xC3\xA9"));
    EXPECT_EQ(c.FindTag("street-art"), c.FindTag("street art"));

    std::set<std::string> durations;
    std::set<bool> sound;
    std::set<std::string> permalinks;
    std::set<std::string> visibilities;
    int withoutShare = 0, missingShare = 0, reposts = 0, nestedTwice = 0, ofTheDay = 0;
    for (const auto& clip : c.Clips()) {
        // at() throws for an index outside the pool, so a clip with a bad media index fails the
        // test.
        const MediaEntry& media = MediaPool().at(clip.media);
        durations.insert(media.duration);
        sound.insert(media.sound);
        permalinks.insert(clip.permalink);
        visibilities.insert(clip.visibility);
        // A pooled file shows its label; the title must name what the viewer sees.
        EXPECT_NE(clip.title.find(media.label), std::string::npos) << clip.title;
        EXPECT_FALSE(clip.tagIds.empty());
        EXPECT_NE(c.ChannelById(clip.channelId), nullptr);
        withoutShare += clip.hasShareUrl ? 0 : 1;
        missingShare += clip.shareRecordMissing ? 1 : 0;
        ofTheDay += clip.plokOfTheDayAt ? 1 : 0;
        if (clip.replokToId) {
            ++reposts;
            const ClipInfo* original = c.ClipById(*clip.replokToId);
            ASSERT_NE(original, nullptr);
            EXPECT_EQ(original->media, clip.media);
            // Counts reposts whose original is itself a repost, so that a chain of at least two
            // steps exists.
            nestedTwice += original->replokToId ? 1 : 0;
        }
    }
    // A set drops duplicates, so the sizes agree just when no two clips share a permalink.
    EXPECT_EQ(permalinks.size(), c.Clips().size());
    for (const char* d : {"0.8", "1", "3.5", "5", "8", "11", "15"}) {
        EXPECT_EQ(durations.count(d), 1u) << d;
    }
    EXPECT_EQ(sound.size(), 2u);
    EXPECT_EQ(visibilities, (std::set<std::string>{"public", "friend", "unlisted", "private"}));
    EXPECT_GE(withoutShare, 3);
    EXPECT_GE(missingShare, 1);
    // Strictly fewer, so at least one clip lacks a share URL without being marked as having a
    // missing record.
    EXPECT_LT(missingShare, withoutShare);
    EXPECT_GE(reposts, 10);
    EXPECT_GE(nestedTwice, 1);
    EXPECT_GE(ofTheDay, 20);
}

TEST(CatalogueTest, RepostCopiesTheClipUnderANewIdAndChannel) {
    Catalogue c = Catalogue::Generate();
    // A copy, because AddReplok raises the count of the stored clip; a reference would show the
    // new count and break the check of "one more" below.
    const ClipInfo original = *c.ClipById(1001);
    const ClipInfo& replok = c.AddReplok(1001, 120, {1700000000, 0});
    EXPECT_EQ(replok.type, "replok");
    EXPECT_EQ(replok.replokToId, 1001);
    EXPECT_EQ(replok.channelId, 120);
    EXPECT_EQ(replok.title, original.title);
    // FindClip takes an id as text or a permalink; both must reach the very clip that was
    // returned, not an equal one.
    EXPECT_EQ(c.FindClip(std::to_string(replok.id)), &replok);
    EXPECT_EQ(c.FindClip(replok.permalink), &replok);
    EXPECT_EQ(c.ClipById(1001)->reploksCount, original.reploksCount + 1);
    // There is no clip with id 1 to repost.
    EXPECT_THROW(c.AddReplok(1, 120, {}), std::invalid_argument);
}

TEST(FormatMomentTest, WritesTheOffsetItIsShownWith) {
    // A moment is Unix seconds in UTC and an offset in minutes. 180 minutes are three hours, so
    // 14:44:40 is shown as 17:44:40+03:00.
    EXPECT_EQ(FormatMoment({1457621080, 180}), "2016-03-10T17:44:40+03:00");
    EXPECT_EQ(FormatMoment({1457621080, 0}), "2016-03-10T14:44:40+00:00");
    EXPECT_EQ(FormatMoment({1457621080, -300}), "2016-03-10T09:44:40-05:00");
    EXPECT_EQ(FormatMoment({1457621080, 330}), "2016-03-10T20:14:40+05:30");
    // An hour before the epoch falls in the previous year, so the shifted time goes below zero and
    // must still be split correctly.
    EXPECT_EQ(FormatMoment({0, -60}), "1969-12-31T23:00:00-01:00");
}

}  // namespace
}  // namespace PlokSample
