#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The program under test, started with its standard output on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            throw std::runtime_error("pipe");
        }
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(err[0]);
            std::vector<char*> argv;
            static std::string binary = PLOK_SERVICE_BINARY;
            argv.push_back(binary.data());
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        _out = out[0];
        _err = err[0];
    }

    ~Program() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_out);
        ::close(_err);
    }

    // The next line of standard output, without its line feed; "" at the end or after 10 s.
    std::string ReadLine() { return Line(_out, _outBuffer); }
    std::string ReadErrorLine() { return Line(_err, _errBuffer); }

    void Signal(int sig) { ::kill(_pid, sig); }

    // The exit status, or -1 when it died by a signal.
    int Wait() {
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static std::string Line(int fd, std::string& buffer) {
        while (buffer.find('\n') == std::string::npos) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10000) <= 0) {
                break;
            }
            char chunk[512];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        auto end = buffer.find('\n');
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end == std::string::npos ? buffer.size() : end + 1);
        return line;
    }

    pid_t _pid = -1;
    int _out = -1;
    int _err = -1;
    std::string _outBuffer;
    std::string _errBuffer;
};

TEST(SampleServiceProgramTest, PrintsItsAddressLogsRequestsAndStopsOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Program program({"--listen", "127.0.0.1:0", "--media", "/nonexistent"});
        std::string address = program.ReadLine();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(address, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << address;
        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        client.set_url_encode(false);
        auto res = client.Get("/api/v2/timeline?access_token=secret-token&page=1&per_page=1");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        EXPECT_EQ(program.ReadLine(),
                  "GET /api/v2/timeline?access_token=REDACTED&page=1&per_page=1 401");
        program.Signal(sig);
        EXPECT_EQ(program.Wait(), 0);
    }
}

TEST(SampleServiceProgramTest, RefusesAddressesBeyondLoopback) {
    for (const char* address : {"0.0.0.0:0", "192.0.2.1:8770", "[::]:0", "example.com:80"}) {
        Program program({"--listen", address});
        EXPECT_EQ(program.ReadLine(), "") << address;
        EXPECT_NE(program.ReadErrorLine().find("loopback"), std::string::npos) << address;
        EXPECT_EQ(program.Wait(), 1) << address;
    }
}

TEST(SampleServiceProgramTest, UsageErrors) {
    for (auto args : {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--listen"},
                      std::vector<std::string>{"--seed", "x"},
                      // Seeds are 32 bits: refused, never cut or wrapped around.
                      std::vector<std::string>{"--seed", "-1"},
                      std::vector<std::string>{"--seed", "4294967296"},
                      std::vector<std::string>{"--seed", "18446744073709551615"},
                      std::vector<std::string>{"--seed", "0x10"},
                      std::vector<std::string>{"--public-url", "ftp://plok.example"}}) {
        Program program(args);
        EXPECT_EQ(program.Wait(), 2) << testing::PrintToString(args);
    }
    Program largest({"--seed", "4294967295", "--listen", "127.0.0.1:0", "--media", "/nonexistent"});
    EXPECT_NE(largest.ReadLine(), "");
    largest.Signal(SIGTERM);
    EXPECT_EQ(largest.Wait(), 0);
    Program help({"--help"});
    EXPECT_EQ(help.ReadLine().rfind("usage: plok-sample-service", 0), 0u);
    EXPECT_EQ(help.Wait(), 0);
}

}  // namespace
