#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/feed.h"

namespace App {

// The feed a user played last, as the channel keeps it between runs.
struct FeedChoice {
    Category category = Category::tag;
    std::string tag;  // as typed (stored lower-cased); empty plays the default tag
    bool random = false;
    friend bool operator==(const FeedChoice&, const FeedChoice&) = default;
};

// $XDG_STATE_HOME/plok/plok-channel-feed, else ~/.local/state/plok/plok-channel-feed; empty
// when neither names an absolute folder.
std::filesystem::path DefaultFeedMemoryPath();

// The choice kept at `path`; nothing for a file that is missing, unreadable, larger than a few
// kilobytes, or that names no feed kind. Lines it does not know, and a tag too long or with
// control characters in it, are passed over.
std::optional<FeedChoice> ReadFeedChoice(const std::filesystem::path& path);

// Replaces the file at `path` as a whole (a new file renamed over it), making its folders
// (mode 0700) as needed; a reader never sees half of it. Throws std::system_error on failure,
// leaving the old file as it was.
void WriteFeedChoice(const std::filesystem::path& path, const FeedChoice& choice);

// "TAG", "RANDOM", "FRESH", "PLOKOFTHEDAY": what ChooseCategory takes for the kind.
const char* LoopKindOf(Category category) noexcept;

// For people: "tag “cats”", "the fresh clips", ... and, with `order`, ", in random order"
// when it is.
std::string FeedText(const FeedChoice& choice, bool order = true);

}  // namespace App
