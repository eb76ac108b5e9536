/*
 * Tests the desktop services behind storage permission, URL opening and interstitial adverts by
 * their answers and by the notices they put on screen. A test builds a Notices list, hands it to
 * the service, and where the text matters compares the whole of Current(), so an extra notice
 * fails as surely as a missing one. The storage tests use real folders in a temporary directory,
 * one of them from a forked child that reports through its exit status. The advert tests depend on
 * order: a card shows only after Initialize and then LoadInterstitial.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/desktop/detail/basics.h"
#include "tests/desktop/desktop_support.h"

namespace {

using namespace Engine::Desktop::detail;
using Engine::PermissionState;

// Two of these roots do not exist when asked about. The answer turns on whether the folder could
// be made: new/deeper can be created under a writable folder, while file/sub cannot, since a plain
// file holds no folders.
TEST(StoragePermission, GrantedWhereTheDownloadCanBeWritten) {
    DesktopTest::TempDir dir;
    std::ofstream(dir.Path() / "file") << "x";
    struct Case {
        const char* what;
        std::filesystem::path root;
        PermissionState expected;
    };
    const Case cases[] = {
        {"an existing folder", dir.Path(), PermissionState::Granted},
        {"a folder still to be made", dir.Path() / "new" / "deeper", PermissionState::Granted},
        {"a path under a plain file", dir.Path() / "file" / "sub", PermissionState::Denied},
        {"a plain file itself", dir.Path() / "file", PermissionState::Denied},
    };
    for (const Case& c : cases) {
        Notices notices(false);
        EXPECT_EQ(StoragePermissions(c.root, notices)
                      .Request("android.permission.WRITE_EXTERNAL_STORAGE"),
                  c.expected)
            << c.what;
        // A refusal says on screen which folder cannot be written.
        const std::vector<std::string> expected =
            c.expected == PermissionState::Denied
                ? std::vector<std::string>{"Download failed: cannot write to " + c.root.string()}
                : std::vector<std::string>{};
        EXPECT_EQ(notices.Current(), expected) << c.what;
    }
}

// Root may write anywhere, so a run as root (CI's) checks in a child that has dropped to an
// unprivileged user, in folders that user owns; any other run checks in a child as it is.
TEST(StoragePermission, DeniedForAFolderWithoutWriteAccess) {
    namespace fs = std::filesystem;
    DesktopTest::TempDir dir;
    const fs::path locked = dir.Path() / "locked";
    const fs::path writable = dir.Path() / "writable";
    fs::create_directory(locked);
    fs::create_directory(writable);
    // Read and execute without write (0500): the folder can still be entered and listed, so a
    // refusal comes from the missing write bit alone.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* what;
        fs::path root;
        PermissionState expected;
    };
    const Case cases[] = {
        {"a folder without write access", locked, PermissionState::Denied},
        {"a folder still to be made in it", locked / "sub", PermissionState::Denied},
        // The check tells the two apart, rather than refusing everything in this child.
        {"a writable folder beside it", writable, PermissionState::Granted},
    };
    constexpr uid_t kNobody = 65534;
    // Must stay outside the values the case mask can take. Three cases use bits 0 to 2, so the
    // mask is at most 7; with seven cases a mask of 100 would be possible and pass for a skip.
    constexpr int kCannotDrop = 100;
    const bool root = ::geteuid() == 0;
    if (root) {
        // Ownership has to change while the process is still root. The enclosing directory is
        // included so that the child can pass through it to the two inside.
        for (const fs::path& folder : {dir.Path(), locked, writable}) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0) << folder;
        }
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user last, because once the user ID is dropped the process may
        // no longer change its groups. Setting the real, effective and saved IDs together leaves
        // no way back to root.
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(kCannotDrop);
        }
        int wrong = 0;  // one bit per case that came out otherwise
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            Notices notices(false);
            // Expectations failing in the child would not reach the parent's test results, so
            // mismatches are gathered as bits: if only the second case is wrong, the child exits
            // with 2.
            if (StoragePermissions(cases[i].root, notices).Request("x") != cases[i].expected) {
                wrong |= 1 << i;
            }
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Write access comes back before the checks below, which can leave the test early, so that the
    // directory's contents can be removed afterwards.
    fs::permissions(locked, fs::perms::owner_all);
    // The exit code means something only if the child ended by exiting; one killed by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kCannotDrop) {
        GTEST_SKIP() << "root here cannot become an unprivileged user (uid " << kNobody << ")";
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << cases[i].what;
    }
}

// What reaches xdg-open is outside input (a permalink from the service, a file name): it must
// be a web address or a file, and never read as an option.
TEST(UrlOpener, HandsOverOnlyWebAddressesAndFiles) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // A leading slash is not enough, since //host/share is refused, and neither is a good scheme,
    // since a line break or a DEL byte further on spoils an https address.
    const Case cases[] = {
        {"https://127.0.0.1:8770/view/abc123", true},
        {"http://plok.example/view/x", true},
        {"file:///tmp/PLOKS2024-05-17-093000.mp4", true},
        {"/home/user/Downloads/PLOKS2024-05-17-093000.mp4", true},
        {"", false},
        {"-n", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"ftp://host/file", false},
        {"relative/file.mp4", false},
        {"//host/share", false},
        {"https://host/view/x\n--version", false},
        {std::string("https://host/\x7f"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopUrlOpener::Acceptable(c.url), c.accepted) << c.url;

    Notices notices(false);
    // With launching off, an accepted address leaves an "open" notice, which lets the test see
    // both outcomes in one list and in call order.
    DesktopUrlOpener opener(notices, /*launch=*/false);
    opener.OpenUrl("--help");
    opener.OpenUrl("https://host/view/x");
    EXPECT_EQ(notices.Current(),
              (std::vector<std::string>{"Not opened (not a web address or a file): --help",
                                        "open https://host/view/x"}));
}

TEST(Adverts, ACardNeedsALoadedAdvertAndClosesAfterItsCountdown) {
    Notices notices(false);
    DesktopAdverts adverts(notices, /*closesByItself=*/false, /*countdownSeconds=*/60);
    int completed = 0;
    adverts.SubscribeInterstitialCompleted(
        [&](const std::string&, const std::string&) { ++completed; });

    adverts.LoadInterstitial();  // before the runtime is initialised: nothing loads
    adverts.ShowInterstitial();
    EXPECT_FALSE(adverts.Showing());

    adverts.Initialize();
    adverts.LoadInterstitial();
    adverts.ShowInterstitial();
    ASSERT_TRUE(adverts.Showing());
    EXPECT_EQ(adverts.SecondsLeft(), 60);
    EXPECT_FALSE(adverts.Close()) << "closed during its countdown";
    adverts.Tick();
    EXPECT_TRUE(adverts.Showing()) << "a window's card waits for the user";
    EXPECT_EQ(completed, 0);
}

TEST(Adverts, ClosingTellsTheSubscribersStillSubscribed) {
    Notices notices(false);
    DesktopAdverts adverts(notices, false, 0);
    adverts.Initialize();
    std::vector<std::string> calls;
    auto first =
        adverts.SubscribeInterstitialCompleted([&](const std::string& network, const std::string&) {
            calls.push_back("first " + network);
        });
    adverts.SubscribeInterstitialCompleted([&](const std::string&, const std::string&) {
        calls.push_back("second");
        // Loading from inside the callback must survive the close that is under way: the later
        // ShowInterstitial relies on this advert.
        adverts.LoadInterstitial();  // what the app does on completion
    });
    adverts.LoadInterstitial();
    adverts.ShowInterstitial();
    EXPECT_TRUE(adverts.Close());
    EXPECT_FALSE(adverts.Showing());
    EXPECT_FALSE(adverts.Close()) << "closed twice";

    // Only the second handler remains for the second close, so the calls end as "first desktop",
    // "second", "second".
    adverts.UnsubscribeInterstitialCompleted(first);
    adverts.ShowInterstitial();  // loaded again by the handler
    EXPECT_TRUE(adverts.Close());
    EXPECT_EQ(calls, (std::vector<std::string>{"first desktop", "second", "second"}));
}

TEST(Adverts, HeadlessCardClosesByItself) {
    Notices notices(false);
    DesktopAdverts adverts(notices, /*closesByItself=*/true, 0);
    int completed = 0;
    adverts.SubscribeInterstitialCompleted(
        [&](const std::string&, const std::string&) { ++completed; });
    adverts.Initialize();
    adverts.LoadInterstitial();
    adverts.ShowInterstitial();
    // With a countdown of 0 one tick is enough to close the card, and that close must notify
    // subscribers just as Close() does.
    adverts.Tick();
    EXPECT_FALSE(adverts.Showing());
    EXPECT_EQ(completed, 1);
}

}  // namespace
