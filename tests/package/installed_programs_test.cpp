// What `cmake --install` gives a packager: the programs, the media generator and the desktop
// entry, run from a prefix outside the source tree, where nothing of the build is in reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The programs run with an environment that points nowhere near the source tree.
const std::vector<std::string> kUnset = {"PLOK_MEDIA_DIR", "PLOK_HOST",       "PLOK_TOKEN",
                                         "DISPLAY",        "WAYLAND_DISPLAY", "XDG_DATA_HOME",
                                         "XDG_CONFIG_HOME"};

class InstalledPrograms : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = "/tmp/plok-installed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        s_prefix = new std::filesystem::path(pattern);
        const PlokTest::ProcessResult installed = PlokTest::RunProcess(
            {PLOK_CMAKE, "--install", PLOK_BUILD_DIR, "--prefix", s_prefix->string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(*s_prefix, ignored);
        delete s_prefix;
    }

    static std::string Bin(const std::string& program) {
        return (*s_prefix / "bin" / program).string();
    }
    static std::vector<std::string> Environment() {
        return {"HOME=" + (*s_prefix / "home").string()};
    }
    static PlokTest::ProcessResult Run(std::vector<std::string> argv) {
        PlokTest::ProcessOptions options;
        options.environment = Environment();
        options.unsetEnvironment = kUnset;
        options.timeout = std::chrono::seconds(120);
        return PlokTest::RunProcess(argv, options);
    }

    static std::filesystem::path* s_prefix;
};

std::filesystem::path* InstalledPrograms::s_prefix = nullptr;

TEST_F(InstalledPrograms, AreInTheirPlacesAndExplainThemselves) {
    for (const char* program : {"plok", "plok-sample-service", "plok-gen-media"}) {
        EXPECT_EQ(access(Bin(program).c_str(), X_OK), 0) << program;
    }
    const PlokTest::ProcessResult plok = Run({Bin("plok"), "--help"});
    EXPECT_EQ(plok.exitCode, 0);
    EXPECT_EQ(plok.out.rfind("usage: plok ", 0), 0u) << plok.out;
    const PlokTest::ProcessResult service = Run({Bin("plok-sample-service"), "--help"});
    EXPECT_EQ(service.exitCode, 0);
    EXPECT_EQ(service.out.rfind("usage: plok-sample-service", 0), 0u) << service.out;
    EXPECT_TRUE(std::filesystem::exists(*s_prefix / "share" / "plok" / "media_plan.txt"));
}

// The service renders no media of its own: plok-gen-media puts the pool where the installed
// programs look first, and the installed plok talks to the installed service.
TEST_F(InstalledPrograms, TheServiceFindsTheGeneratedPoolAndPlokReadsFromIt) {
    const std::filesystem::path pool = *s_prefix / "share" / "plok" / "media";
    const PlokTest::ProcessResult rendered = Run({Bin("plok-gen-media"), pool.string(), "coral-1"});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_TRUE(std::filesystem::exists(pool / "video" / "coral-1.mp4"));

    PlokTest::ProcessOptions options;
    options.environment = Environment();
    options.unsetEnvironment = kUnset;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    PlokTest::ChildProcess service({Bin("plok-sample-service"), "--listen", "127.0.0.1:0"},
                                   options);
    const std::string address = service.ReadLine();
    ASSERT_TRUE(std::regex_match(address, std::regex(R"(127\.0\.0\.1:\d+)"))) << address;
    EXPECT_EQ(service.ReadErrorLine(), "plok-sample-service: media from " + pool.string());

    const PlokTest::ProcessResult page =
        Run({Bin("plok"), "--host", address, "timeline", "hot", "--per-page", "1"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_THAT(page.out, HasSubstr("\"ploks\": [\n"));
    EXPECT_THAT(page.out, HasSubstr("http://" + address + "/media/"));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

TEST_F(InstalledPrograms, ThePlayerComesWithAValidDesktopEntry) {
#ifndef PLOK_WITH_CHANNEL
    GTEST_SKIP() << "built without the desktop platform";
#else
    const std::filesystem::path entry =
        *s_prefix / "share" / "applications" / "plok-channel.desktop";
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, HasSubstr("\nExec=plok-channel\n"));
    EXPECT_EQ(access(Bin("plok-channel").c_str(), X_OK), 0);
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const PlokTest::ProcessResult valid =
            Run({"/usr/bin/desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
        EXPECT_EQ(valid.out + valid.err, "");
    } else {
        ADD_FAILURE() << "no desktop-file-validate (Debian package desktop-file-utils)";
    }
    const PlokTest::ProcessResult help = Run({Bin("plok-channel"), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: plok-channel", 0), 0u) << help.out;
    // Headless with its own sample service, the installed player finds the installed pool (or
    // says where it looked).
    const PlokTest::ProcessResult played =
        Run({Bin("plok-channel"), "--headless", "--seconds", "1"});
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_THAT(played.err,
                HasSubstr("plok-channel: playing from the sample service on 127.0.0.1:"));
    const std::filesystem::path pool = *s_prefix / "share" / "plok" / "media";
    const std::filesystem::path own = *s_prefix / "home" / ".local" / "share" / "plok" / "media";
    if (std::filesystem::exists(pool)) {
        EXPECT_THAT(played.err, Not(HasSubstr("no sample media")));
    } else {
        EXPECT_THAT(played.err, HasSubstr("no sample media in " + own.string()));
    }
#endif
}

}  // namespace
