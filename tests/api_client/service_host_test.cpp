/*
 * Checks how a text becomes a timeout and how two environment variables are laid over the options
 * of the HTTP client. ParseSeconds gives nothing for a text it refuses, and
 * ClientOptionsFromEnvironment reports such a text as an InvalidArgumentException that names the
 * variable. The environment belongs to the whole process, so the tests change it only through
 * ScopedVariable, which puts the former value back when its scope ends.
 */
#include "api_client/service_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "api_client/errors.h"

namespace {

using namespace PlokApi;
using std::chrono::milliseconds;

// Fractions are rounded to the nearest millisecond: 2.0006 s is 2000.6 ms and gives 2001, while
// 0.0004 s is 0.4 ms and gives 0. The upper limit is inclusive, so 31536000 passes and half a
// second more does not.
TEST(ParseSeconds, TakesPlainDecimalSecondsToTheMillisecondAndNothingElse) {
    struct Case {
        const char* text;
        // Optional, so that a refused text stays distinct from "0", which is a valid value.
        std::optional<milliseconds> expected;
    } cases[] = {
        {"60", milliseconds(60000)},
        {"1.5", milliseconds(1500)},
        {"0", milliseconds(0)},
        {"0.25", milliseconds(250)},
        {"0.0004", milliseconds(0)},  // below a millisecond: rounded
        {"2.0006", milliseconds(2001)},
        {"31536000", milliseconds(31536000000)},  // a year, the most
        {"31536000.5", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5s", std::nullopt},
        {"1,5", std::nullopt},  // a point separates the decimals, whatever the locale
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSeconds(c.text), c.expected) << '"' << c.text << '"';
}

// Sets (or, with nothing, unsets) one variable of the environment for the length of a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : _name(name) {
        // The old value is copied before the variable changes, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) _old = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~ScopedVariable() {
        if (_old) {
            ::setenv(_name, _old->c_str(), 1);
        } else {
            ::unsetenv(_name);
        }
    }
    // A copy would restore the old value a second time, at the end of its own life.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* _name;
    std::optional<std::string> _old;
};

// What the environment names replaces what the caller gave; what it leaves empty does not.
TEST(ClientOptionsFromEnvironment, TakesTheCaFileAndTheTimeoutOverTheGivenOptions) {
    struct Case {
        std::optional<std::string> caFile;   // PLOK_CA_FILE, unset when absent
        std::optional<std::string> timeout;  // PLOK_TIMEOUT, unset when absent
        std::string expectedCaFile;
        milliseconds expectedDeadline;
    } cases[] = {
        {std::nullopt, std::nullopt, "/given.pem", milliseconds(7000)},
        {"/etc/plok/ca.pem", std::nullopt, "/etc/plok/ca.pem", milliseconds(7000)},
        {"", "", "/given.pem", milliseconds(7000)},
        {std::nullopt, "1.5", "/given.pem", milliseconds(1500)},
        {std::nullopt, "0", "/given.pem", milliseconds(0)},  // no deadline
        {"/ca.pem", "30", "/ca.pem", milliseconds(30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("PLOK_CA_FILE " + c.caFile.value_or("unset") + ", PLOK_TIMEOUT " +
                     c.timeout.value_or("unset"));
        // Both live for one pass of the loop, so each row starts from the original environment.
        ScopedVariable caFile("PLOK_CA_FILE", c.caFile);
        ScopedVariable timeout("PLOK_TIMEOUT", c.timeout);
        HttpClientOptions given;
        given.caFile = "/given.pem";
        given.deadline = milliseconds(7000);
        // No variable in this test stands for the body limit or the connect timeout, so both must
        // come through unchanged.
        given.maxBodyBytes = 1234;
        const HttpClientOptions options = ClientOptionsFromEnvironment(given);
        EXPECT_EQ(options.caFile, c.expectedCaFile);
        EXPECT_EQ(options.deadline, c.expectedDeadline);
        EXPECT_EQ(options.maxBodyBytes, 1234u);
        EXPECT_EQ(options.connectTimeout, given.connectTimeout);
    }
}

TEST(ClientOptionsFromEnvironment, ATimeoutThatIsNoNumberOfSecondsIsRefusedByName) {
    // Unset, so that a value from the surrounding environment cannot influence the outcome.
    ScopedVariable caFile("PLOK_CA_FILE", std::nullopt);
    // "1e9" is a number to many parsers, but ParseSeconds takes no exponent, and "10s" fails on
    // its unit.
    for (const char* text : {"soon", "-3", "10s", "1e9"}) {
        ScopedVariable timeout("PLOK_TIMEOUT", text);
        try {
            ClientOptionsFromEnvironment();
            ADD_FAILURE() << text << ": no failure";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(e.ParamName(), "PLOK_TIMEOUT");
            EXPECT_EQ(std::string(e.what()),
                      "PLOK_TIMEOUT must be a number of seconds (0 for none), not \"" +
                          std::string(text) + "\"");
        }
    }
}

}  // namespace
