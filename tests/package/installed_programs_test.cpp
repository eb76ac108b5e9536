// What `cmake --install` gives a packager: the programs, the media generator, their manual pages,
// plok's shell completions, and the desktop entry with its icon and AppStream metadata, run from
// a prefix outside the source tree, where nothing of the build is in reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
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

// All tests of the suite share one installation, made once before the first test and removed after
// the last. What one test writes under the prefix stays for those after it, so a test must hold
// both when it runs alone and when it runs after the others.
class InstalledPrograms : public testing::Test {
protected:
    // An ASSERT here leaves only this function and marks the suite as failed. mkdtemp replaces the
    // six X characters in place, which is why the pattern is a writable string and why the prefix
    // is taken from it only afterwards.
    static void SetUpTestSuite() {
        std::string pattern = "/tmp/plok-installed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        s_prefix = new std::filesystem::path(pattern);
        // The install step copies from the finished build, so what the tests see depends on the
        // install rules and not on the build folder's layout.
        const PlokTest::ProcessResult installed = PlokTest::RunProcess(
            {PLOK_CMAKE, "--install", PLOK_BUILD_DIR, "--prefix", s_prefix->string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    }
    static void TearDownTestSuite() {
        // With an error code remove_all does not throw, so a file that cannot be removed does not
        // turn into a failure of the suite.
        std::error_code ignored;
        std::filesystem::remove_all(*s_prefix, ignored);
        delete s_prefix;
    }

    // Every program the installation has.
    static std::vector<std::string> Programs() {
        std::vector<std::string> programs = {"plok", "plok-sample-service", "plok-gen-media"};
#ifdef PLOK_WITH_CHANNEL
        // The channel program is in the list only when the build has it. The tests that loop over
        // this list then check its version, help and manual page without further conditions.
        programs.push_back("plok-channel");
#endif
        return programs;
    }
    static std::string Bin(const std::string& program) {
        return (*s_prefix / "bin" / program).string();
    }
    // HOME lies inside the prefix, so whatever a program looks for or writes in the user's folders
    // stays in the temporary tree and goes away with it.
    static std::vector<std::string> Environment() {
        return {"HOME=" + (*s_prefix / "home").string()};
    }
    // Runs a program to its end with the suite's environment. A test that must talk to a program
    // while it runs builds the same options by hand and uses ChildProcess instead.
    static PlokTest::ProcessResult Run(std::vector<std::string> argv) {
        PlokTest::ProcessOptions options;
        options.environment = Environment();
        options.unsetEnvironment = kUnset;
        options.timeout = std::chrono::seconds(120);
        return PlokTest::RunProcess(argv, options);
    }

    // Null until SetUpTestSuite has made the folder. It is a pointer so that the path is created
    // and freed with the suite.
    static std::filesystem::path* s_prefix;
};

std::filesystem::path* InstalledPrograms::s_prefix = nullptr;

TEST_F(InstalledPrograms, AreInTheirPlacesAndExplainThemselves) {
    for (const std::string& program : Programs()) {
        SCOPED_TRACE(program);
        EXPECT_EQ(access(Bin(program).c_str(), X_OK), 0);
        const PlokTest::ProcessResult version = Run({Bin(program), "--version"});
        EXPECT_EQ(version.exitCode, 0);
        // The whole output is compared, so any extra line or another version fails.
        EXPECT_EQ(version.out, program + " " + PLOK_VERSION + "\n");
        const PlokTest::ProcessResult help = Run({Bin(program), "--help"});
        EXPECT_EQ(help.exitCode, 0);
        // rfind with position 0 can only match at the start, so this asks whether the help begins
        // with the usage line.
        EXPECT_EQ(help.out.rfind("usage: " + program, 0), 0u) << help.out;
    }
    const PlokTest::ProcessResult plok = Run({Bin("plok"), "--help"});
    EXPECT_EQ(plok.exitCode, 0);
    // The space after the name matters: without it, as in the loop above, "usage: plok-gen-media"
    // would also pass for plok.
    EXPECT_EQ(plok.out.rfind("usage: plok ", 0), 0u) << plok.out;
    const PlokTest::ProcessResult service = Run({Bin("plok-sample-service"), "--help"});
    EXPECT_EQ(service.exitCode, 0);
    EXPECT_EQ(service.out.rfind("usage: plok-sample-service", 0), 0u) << service.out;
    // The media plan has to be installed as data beside the programs, since the source tree is out
    // of reach.
    EXPECT_TRUE(std::filesystem::exists(*s_prefix / "share" / "plok" / "media_plan.txt"));
}

// The service renders no media of its own: plok-gen-media puts the pool where the installed
// programs look first, and the installed plok talks to the installed service.
TEST_F(InstalledPrograms, TheServiceFindsTheGeneratedPoolAndPlokReadsFromIt) {
    // This is the folder under the prefix, not one under HOME. The service is never told about it
    // and has to find it.
    const std::filesystem::path pool = *s_prefix / "share" / "plok" / "media";
    // Only one name is passed, coral-1, and the check below looks for the file of that name.
    const PlokTest::ProcessResult rendered = Run({Bin("plok-gen-media"), pool.string(), "coral-1"});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_TRUE(std::filesystem::exists(pool / "video" / "coral-1.mp4"));

    PlokTest::ProcessOptions options;
    options.environment = Environment();
    options.unsetEnvironment = kUnset;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port is
    // known only from the line the service prints.
    PlokTest::ChildProcess service({Bin("plok-sample-service"), "--listen", "127.0.0.1:0"},
                                   options);
    const std::string address = service.ReadLine();
    // An ASSERT, because the rest of the test uses this text as the host to connect to.
    ASSERT_TRUE(std::regex_match(address, std::regex(R"(127\.0\.0\.1:\d+)"))) << address;
    // PLOK_MEDIA_DIR and XDG_DATA_HOME are both unset, so naming this pool shows that the service
    // got there by its own search.
    EXPECT_EQ(service.ReadErrorLine(), "plok-sample-service: media from " + pool.string());

    const PlokTest::ProcessResult page =
        Run({Bin("plok"), "--host", address, "timeline", "hot", "--per-page", "1"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_THAT(page.out, HasSubstr("\"ploks\": [\n"));
    // The links must carry the port that was really bound, not the 0 from the command line.
    EXPECT_THAT(page.out, HasSubstr("http://" + address + "/media/"));
    // SIGTERM must lead to an orderly end: a service killed by the signal would not give exit code
    // 0.
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

TEST_F(InstalledPrograms, ThePlayerComesWithAValidDesktopEntry) {
#ifndef PLOK_WITH_CHANNEL
    GTEST_SKIP() << "built without the desktop platform";
#else
    const std::filesystem::path entry =
        *s_prefix / "share" / "applications" / "plok-channel.desktop";
    // A missing file does not throw here. It reads as empty text, and the checks on the content
    // fail instead.
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The line breaks on both sides pin the whole line, so an Exec with a build path or an extra
    // argument does not pass.
    EXPECT_THAT(text, HasSubstr("\nExec=plok-channel\n"));
    EXPECT_THAT(text, HasSubstr("\nIcon=plok-channel\n"));
    EXPECT_EQ(access(Bin("plok-channel").c_str(), X_OK), 0);
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const PlokTest::ProcessResult valid =
            Run({"/usr/bin/desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
        // Exit code 0 is not enough: the validator must also print nothing, so hints and warnings
        // fail too.
        EXPECT_EQ(valid.out + valid.err, "");
    } else {
        // A missing validator is a failure and not a skip, so the check cannot drop out unnoticed.
        ADD_FAILURE() << "no desktop-file-validate (Debian package desktop-file-utils)";
    }
    const PlokTest::ProcessResult help = Run({Bin("plok-channel"), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: plok-channel", 0), 0u) << help.out;
    // Headless with its own sample service, the installed player finds the installed pool (or
    // says where it looked).
    const PlokTest::ProcessResult played =
        Run({Bin("plok-channel"), "--headless", "--seconds", "1"});
    // No host is given, so the player starts from its own sample service, and exit code 0 means
    // that it also stopped by itself after the second.
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_THAT(played.err,
                HasSubstr("plok-channel: playing from the sample service on 127.0.0.1:"));
    const std::filesystem::path pool = *s_prefix / "share" / "plok" / "media";
    const std::filesystem::path own = *s_prefix / "home" / ".local" / "share" / "plok" / "media";
    // Whether the pool exists depends on whether the test that renders it ran earlier in this
    // prefix. If it did, the player must not complain; if this test runs alone, the message must
    // name the folder below HOME.
    if (std::filesystem::exists(pool)) {
        EXPECT_THAT(played.err, Not(HasSubstr("no sample media")));
    } else {
        EXPECT_THAT(played.err, HasSubstr("no sample media in " + own.string()));
    }
#endif
}

// Every program has its page in the manual, made from its own --help.
TEST_F(InstalledPrograms, HaveTheirManualPages) {
#ifndef PLOK_WITH_MANUALS
    GTEST_SKIP() << "built without help2man";
#else
    for (const std::string& program : Programs()) {
        SCOPED_TRACE(program);
        const std::filesystem::path page = *s_prefix / "share" / "man" / "man1" / (program + ".1");
        std::ifstream in(page);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The page is read as roff source, where the dash after the name is written as a backslash
        // and a hyphen. The C++ literal doubles that backslash.
        EXPECT_THAT(text, HasSubstr(".SH NAME\n" + program + " \\- "));
        if (access("/usr/bin/man", X_OK) == 0) {
            // Rendered as man shows it, without a complaint from the formatter.
            const PlokTest::ProcessResult shown =
                Run({"/usr/bin/man", "--warnings", "-l", "-Tutf8", page.string()});
            EXPECT_EQ(shown.exitCode, 0);
            // The formatter's warnings go to the error stream, so it has to be empty even when the
            // exit code is 0.
            EXPECT_EQ(shown.err, "");
            // Bold and underline come as overstrikes: a character, a backspace, the character.
            const std::string plain = std::regex_replace(shown.out, std::regex(".\b"), "");
            EXPECT_THAT(plain, HasSubstr("--version"));
        }
    }
    // A page names the reader's folders, never those of whoever built it.
    std::ifstream media(*s_prefix / "share" / "man" / "man1" / "plok-gen-media.1");
    const std::string generator((std::istreambuf_iterator<char>(media)), {});
    // The path must stand with the tilde. An expanded home folder would be the one of the machine
    // that made the page.
    EXPECT_THAT(generator, HasSubstr("(~/.local/share/plok/media)"));
    // plok's page holds every command with its own help.
    std::ifstream in(*s_prefix / "share" / "man" / "man1" / "plok.1");
    const std::string plok((std::istreambuf_iterator<char>(in)), {});
    for (const char* said : {".SH SYNOPSIS", ".SS timeline tag", "plok timeline tag TAG",
                             ".SS auth logout", "newest_popular, newest, oldest"}) {
        EXPECT_THAT(plok, HasSubstr(said));
    }
#endif
}

// The completions are where each shell looks, and complete what plok takes.
TEST_F(InstalledPrograms, CompletePlokInBashZshAndFish) {
    const std::filesystem::path share = *s_prefix / "share";
    const std::string bash = (share / "bash-completion" / "completions" / "plok").string();
    // With bash -c, the first argument after the script becomes $0. The path therefore reaches the
    // script as data and needs no quoting of its own.
    const PlokTest::ProcessResult registered =
        Run({"/bin/bash", "-c", "source \"$0\" && complete -p plok", bash});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out, "complete -F _plok plok\n");
    struct Case {
        std::string line;  // up to the cursor, which is at its end
        // The candidates in the order bash gives them, parted by single spaces; empty when nothing
        // is to be offered.
        std::string offered;
    } cases[] = {
        {"plok ti", "timeline"},
        {"plok timeline ", "user hot rising likes channel tag explore custom"},
        {"plok --host h timeline hot --order ",
         "likes_count newest_popular newest oldest views_count"},
        {"plok --output ", "json table ids"},
        {"plok timeline explore ", "newest plok_of_the_day random"},
        {"plok clip edit 5 --tags a --visibility pu", "public"},
        {"plok timeline tag cats --p", "--page --per-page"},
        {"plok help timeline t", "tag"},
        {"plok search all clip ", ""},  // a query, not a command
    };
    // Bash is required for each case, while fish and zsh are tried only where they are installed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The script sets up what bash itself would pass to the function. read drops a blank at
        // the end, so an empty word is added for it: "plok timeline " becomes plok, timeline and
        // an empty word, with COMP_CWORD at 2.
        const std::string script =
            "source \"$0\"; read -r -a COMP_WORDS <<<\"$1\"; "
            "[[ \"$1\" == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
            "_plok; echo \"${COMPREPLY[*]}\"";
        const PlokTest::ProcessResult bashed = Run({"/bin/bash", "-c", script, bash, c.line});
        EXPECT_EQ(bashed.out, c.offered + "\n") << bashed.err;
        if (access("/usr/bin/fish", X_OK) == 0) {
            const std::string fish =
                (share / "fish" / "vendor_completions.d" / "plok.fish").string();
            // fish hands the arguments after the command over in $argv, and complete -C prints the
            // candidates for the given line.
            const PlokTest::ProcessResult fished =
                Run({"/usr/bin/fish", "-c", "source $argv[1]; complete -C $argv[2]", fish, c.line});
            std::string offered;
            std::istringstream lines(fished.out);
            for (std::string line; std::getline(lines, line);) {
                // fish prints a candidate, a tab and a description. Only the part before the tab
                // is kept; without a tab, find gives npos and the whole line stays.
                offered += (offered.empty() ? "" : " ") + line.substr(0, line.find('\t'));
            }
            // fish sorts what it offers.
            std::vector<std::string> want, got;
            // Both sides are split into words and sorted, so for fish only the set of candidates
            // counts, not their order.
            std::istringstream a(c.offered), b(offered);
            for (std::string w; a >> w;) want.push_back(w);
            for (std::string w; b >> w;) got.push_back(w);
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << "fish: " << fished.out << fished.err;
        }
        if (access("/usr/bin/zsh", X_OK) == 0) {
            // zsh's completion system, stood in for by what the function calls.
            const std::string zsh = (share / "zsh" / "vendor-completions" / "_plok").string();
            // The stub of compadd drops a leading -- and prints the candidates. Arrays in zsh
            // count from 1, so CURRENT equals the number of words when the cursor is in the last
            // one. The argument "zsh" fills $0, which makes the file $1 and the line $2.
            const PlokTest::ProcessResult zshed = Run(
                {"/usr/bin/zsh", "-c",
                 "compadd() { [[ $1 == -- ]] && shift; print -r -- \"$*\"; }; _files() { print; };"
                 " words=(${(z)2}); [[ $2 == *' ' ]] && words+=(''); CURRENT=${#words};"
                 " source $1",
                 "zsh", zsh, c.line});
            // zsh offers all candidates and matches them against the word itself.
            std::string matching;
            std::istringstream all(zshed.out);
            // The word being completed is what follows the last blank: "ti" for "plok ti", and
            // nothing for "plok timeline ", which then matches every candidate.
            const std::string word = c.line.substr(c.line.rfind(' ') + 1);
            for (std::string w; all >> w;) {
                if (w.rfind(word, 0) == 0) matching += (matching.empty() ? "" : " ") + w;
            }
            // Unlike for fish, the order counts here: the function must offer the candidates as
            // the case lists them.
            EXPECT_EQ(matching, c.offered) << "zsh: " << zshed.out << zshed.err;
        }
    }
}

TEST_F(InstalledPrograms, ThePlayerHasItsIconAndItsPlaceInSoftwareCentres) {
#ifndef PLOK_WITH_CHANNEL
    GTEST_SKIP() << "built without the desktop platform";
#else
    const std::filesystem::path icons = *s_prefix / "share" / "icons" / "hicolor";
    std::ifstream svg(icons / "scalable" / "apps" / "plok-channel.svg");
    const std::string drawing((std::istreambuf_iterator<char>(svg)), {});
    EXPECT_THAT(drawing, HasSubstr("<svg "));
#ifdef PLOK_WITH_PNG_ICONS
    for (unsigned size : {48u, 128u, 256u}) {
        const std::string sized = std::to_string(size) + "x" + std::to_string(size);
        std::ifstream png(icons / sized / "apps" / "plok-channel.png", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(png)), {});
        // The checks below read up to index 23, so the file needs at least 24 bytes. The ASSERT
        // also catches a missing icon, which reads as empty.
        ASSERT_GT(bytes.size(), 24u) << sized;
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // The header's width and height, big-endian.
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        // The bytes are taken as unsigned, or values above 127 would become negative before the
        // shift. For 256 the four bytes are 0, 0, 1, 0, and 1 << 8 gives 256.
        EXPECT_EQ((at(16) << 24) | (at(17) << 16) | (at(18) << 8) | at(19), size);
        EXPECT_EQ((at(20) << 24) | (at(21) << 16) | (at(22) << 8) | at(23), size);
    }
#endif
    const std::filesystem::path metainfo =
        *s_prefix / "share" / "metainfo" / "org.example.plok.channel.metainfo.xml";
    std::ifstream in(metainfo);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text,
                HasSubstr("<launchable type=\"desktop-id\">plok-channel.desktop</launchable>"));
    EXPECT_THAT(text, HasSubstr("docs/playing.png</image>"));
    // The release list must name the version being built, so raising the version without adding a
    // release entry fails here.
    EXPECT_THAT(text, HasSubstr(std::string("<release version=\"") + PLOK_VERSION + "\""));
    if (access("/usr/bin/appstreamcli", X_OK) == 0) {
        const PlokTest::ProcessResult valid =
            Run({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
        // With --no-net the validator does not go online, so the result does not depend on a
        // connection.
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
        // Warnings are searched for in the text as well, so one fails the test whatever the exit
        // code was.
        EXPECT_THAT(valid.out + valid.err, Not(HasSubstr("W: ")));
    } else {
        ADD_FAILURE() << "no appstreamcli (Debian package appstream)";
    }
#endif
}

}  // namespace
