#pragma once

#include <filesystem>
#include <string>

#include "tests/support/hostile_server.h"

namespace PlokTest {

// A certificate authority made for one test run, and a server certificate it signed for
// "localhost" and 127.0.0.1: trusted by nothing but what a test tells to trust it.
struct TestPki {
    std::string caPem;
    TlsIdentity server;
    // The same in files under the folder given to Make: ca.pem, server.pem, server.key.
    std::filesystem::path caFile;
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;

    // Throws std::runtime_error when OpenSSL cannot make them.
    static TestPki Make(const std::filesystem::path& folder);
};

}  // namespace PlokTest
