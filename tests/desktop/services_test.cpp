#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine/desktop/detail/basics.h"
#include "tests/desktop/desktop_support.h"

namespace {

using namespace Engine::Desktop::detail;
using Engine::PermissionState;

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

TEST(StoragePermission, DeniedForAFolderWithoutWriteAccess) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    DesktopTest::TempDir dir;
    std::filesystem::create_directory(dir.Path() / "locked");
    std::filesystem::permissions(dir.Path() / "locked", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    Notices notices(false);
    EXPECT_EQ(StoragePermissions(dir.Path() / "locked", notices).Request("x"),
              PermissionState::Denied);
    EXPECT_EQ(StoragePermissions(dir.Path() / "locked" / "sub", notices).Request("x"),
              PermissionState::Denied);
    std::filesystem::permissions(dir.Path() / "locked", std::filesystem::perms::owner_all);
}

// What reaches xdg-open is outside input (a permalink from the service, a file name): it must
// be a web address or a file, and never read as an option.
TEST(UrlOpener, HandsOverOnlyWebAddressesAndFiles) {
    struct Case {
        std::string url;
        bool accepted;
    };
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
        adverts.LoadInterstitial();  // what the app does on completion
    });
    adverts.LoadInterstitial();
    adverts.ShowInterstitial();
    EXPECT_TRUE(adverts.Close());
    EXPECT_FALSE(adverts.Showing());
    EXPECT_FALSE(adverts.Close()) << "closed twice";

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
    adverts.Tick();
    EXPECT_FALSE(adverts.Showing());
    EXPECT_EQ(completed, 1);
}

}  // namespace
