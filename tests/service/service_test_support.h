#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "service/sample_service.h"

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

// Sends `request` on a fresh connection and returns every byte received until the service
// closes it (or a 10 s safety limit passes).
std::string RawExchange(int port, const std::string& request);

// A folder that removes itself.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return _path; }

private:
    std::filesystem::path _path;
};

}  // namespace PlokSample::testing
