#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/sample_service.h"
#include "tests/support/temp_dir.h"

namespace PlokSample::testing {

using Json = nlohmann::json;

// A service on a free loopback port per test, and an HTTP client that sends targets exactly as
// written (already percent-encoded by the test).
class ServiceTest : public ::testing::Test {
protected:
    virtual SampleServiceOptions Options() { return {}; }

    void SetUp() override {
        service = std::make_unique<SampleService>(Options());
        service->Start();
        client = NewClient();
    }

    void TearDown() override { service->Stop(); }

    std::unique_ptr<httplib::Client> NewClient() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", service->Port());
        c->set_url_encode(false);
        c->set_read_timeout(10);
        return c;
    }

    // GETs `target` and parses the body; fails the test unless the status is `status`.
    Json GetJson(const std::string& target, int status = 200) {
        auto res = client->Get(target.c_str());
        if (!res) {
            ADD_FAILURE() << "no answer to " << target << ": " << httplib::to_string(res.error());
            return nullptr;
        }
        EXPECT_EQ(res->status, status) << target << "\n" << res->body;
        return Json::parse(res->body, nullptr, false);
    }

    std::unique_ptr<SampleService> service;
    std::unique_ptr<httplib::Client> client;
};

// The same with the test controls on (faults, the request log), as `--control` turns them on.
class ControlledServiceTest : public ServiceTest {
protected:
    SampleServiceOptions Options() override {
        SampleServiceOptions options;
        options.controlRoutes = true;
        return options;
    }
};

// Sends `request` on a fresh connection and returns every byte received until the service
// closes it (or a 10 s safety limit passes). The request is sent while the answer is read, so
// that an answer to a request too large to send at once is not lost.
std::string RawExchange(int port, const std::string& request);

// A connection driven byte by byte, for peers that misbehave on purpose.
class Peer {
public:
    explicit Peer(int port);  // connects to 127.0.0.1:port
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False once the service has closed the connection.
    bool Send(std::string_view bytes);
    // Reads until one whole answer (head and Content-Length body) is in, the service closes,
    // or `limit` passes; returns what arrived.
    std::string ReadAnswer(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the service closes the connection within `limit`; what arrives meanwhile is dropped.
    bool ClosedWithin(std::chrono::milliseconds limit);

private:
    int _sock = -1;
    std::string _pending;  // bytes read past the last answer
};

// The status code of a raw answer ("HTTP/1.1 404 Not Found..." gives 404), or 0.
int StatusOf(const std::string& raw);

// The value of the header field `name` (as the service writes it) in a raw answer's head, or "".
std::string HeaderOf(const std::string& raw, std::string_view name);

// A gzip stream inflated; fails the test when it is no whole gzip stream.
std::string Gunzip(const std::string& bytes);

using PlokTest::TempDir;

}  // namespace PlokSample::testing
