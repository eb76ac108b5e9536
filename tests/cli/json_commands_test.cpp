/*
 * Runs the plok binary as a child process on JSON from standard input or a file, and checks its
 * exit status, standard output and standard error. The local helper passes arguments and input on
 * to the shared runner, so the tests need no server. Together they fix the exit statuses: 0 for
 * success, 1 for input or output that fails, 2 for a wrong command line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/cli/plok_cli.h"

namespace {

PlokTest::ProcessResult Plok(std::vector<std::string> args, const std::string& input = "") {
    return PlokTest::Plok(std::move(args), {}, input);
}

TEST(PlokDecode, PrintsEveryMemberUnderItsJsonNameInOrder) {
    // The input has its members out of order, lacks "title" and carries an unknown "extra". The
    // output follows the record's own order, shows the absent member as null and drops the unknown
    // one.
    auto r = Plok({"decode", "Tag"}, R"({"value": "v", "id": 3, "extra": [1]})");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"id\": 3,\n  \"title\": null,\n  \"value\": \"v\"\n}\n");
    EXPECT_EQ(r.err, "");
}

TEST(PlokDecode, EachRecordTypeIsKnown) {
    struct Case {
        const char* type;
        const char* input;
        const char* expected;
    } cases[] = {
        {"Timeline", R"({"page": 2, "ploks": []})",
         "{\n  \"page\": 2,\n  \"total_pages\": 0,\n  \"per_page\": 0,\n  \"ploks\": []\n}\n"},
        {"Tags", R"([{"id": 1}])",
         "[\n  {\n    \"id\": 1,\n    \"title\": null,\n    \"value\": null\n  }\n]\n"},
        {"Dimensions", R"({"med": [1, 2]})",
         "{\n  \"big\": null,\n  \"med\": [\n    1,\n    2\n  ],\n  \"small\": null\n}\n"},
        {"Channel", R"({"created_at": "2016-03-10T17:44:40+03:00"})", "2016-03-10T17:44:40+03:00"},
        {"FileVersions", R"({"share": {"default": "u"}})", "\"default\": \"u\""},
        {"Authorization", R"({"expires_in": 7200})", "\"expires_in\": \"7200\""},
        {"EditPlok", R"({"tags": ["a"]})", "\"original_visibility_type\": null"},
        {"GeneralSearchResult", R"({"total_pages": 4})", "\"total_pages\": 4"},
        {"Category", R"({"visible": "true"})", "\"visible\": \"true\""},
        {"Plok", R"({"duration": 9.84})", "\"duration\": \"9.84\""},
        {"Plok", "null", "null\n"},
        {"Plok", "", "null\n"},
    };
    for (const auto& c : cases) {
        auto r = Plok({"decode", c.type}, c.input);
        EXPECT_EQ(r.exitCode, 0) << c.type << ": " << r.err;
        // The expected text may stand anywhere in the output, so a row can check one member
        // without spelling out the whole record. The Authorization row, for example, only shows
        // that the number 7200 comes out as the string "7200".
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.type << " printed\n" << r.out;
    }
}

TEST(PlokDecode, ReadsAFileArgument) {
    // Named for this process: test runs side by side must not share the file.
    std::string path =
        testing::TempDir() + "plok_decode_input_" + std::to_string(::getpid()) + ".json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before plok opens it.
    std::ofstream(path) << R"({"id": 9})";
    auto r = Plok({"decode", "Tag", path});
    std::remove(path.c_str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"id\": 9"), std::string::npos);
}

TEST(PlokDecode, AFailureIsOneErrorLineWithStatus1) {
    auto r = Plok({"decode", "Timeline"}, R"({"ploks": [{}, {"published": null}]})");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("error: decode: ", 0), 0u) << r.err;
    // The path counts from 0: the empty first element is accepted, and the null in the second is
    // reported as ploks[1].
    EXPECT_NE(r.err.find("ploks[1].published"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST(PlokDecode, UsageErrorsExitWith2) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"decode"}, {"decode", "NoSuchType"}, {"decode", "Tag", "a", "b"}, {"nonsense"}, {}}) {
        // The input is valid JSON, so the status comes from the arguments alone. The last case has
        // no arguments, hence the check before args[0].
        EXPECT_EQ(Plok(args, "{}").exitCode, 2) << (args.empty() ? "" : args[0]);
    }
    // A well-formed command whose file cannot be opened is a failure with status 1, not a usage
    // error.
    auto missing = Plok({"decode", "Tag", "/nonexistent/file.json"});
    EXPECT_EQ(missing.exitCode, 1);
}

TEST(PlokPrettify, ReindentsByTwoSpacesKeepingNumbersAsWritten) {
    // Going through a double would lose the spelling: 1e1 could come out as 10 and 2.50 as 2.5.
    auto r = Plok({"prettify"}, R"({"a":[1e1,2.50],"b":{}})");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"a\": [\n    1e1,\n    2.50\n  ],\n  \"b\": {}\n}\n");
    auto bad = Plok({"prettify"}, "{\"a\":");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err.rfind("error: decode: ", 0), 0u) << bad.err;
}

// Output that cannot be written is a failure: a script must not take a cut record for one.
TEST(Plok, OutputThatCannotBeWrittenFailsTheCommand) {
    PlokTest::ProcessOptions options;
    options.input = R"({"id": 3})";
    // The argument after the script becomes $0, so the binary's path needs no quoting inside the
    // script. exec replaces the shell, which makes the exit status plok's own. On Linux, writes to
    // /dev/full fail with "No space left on device".
    const PlokTest::ProcessResult full = PlokTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" decode Tag > /dev/full", PLOK_BIN}, options);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err,
              "error: transport: cannot write standard output: No space left on device\n");
}

TEST(Plok, HelpPrintsTheUsage) {
    auto r = Plok({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: plok"), std::string::npos);
}

}  // namespace
