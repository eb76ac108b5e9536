#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <string>
#include <vector>

namespace PlokApi::detail {

// Certificates trusted in addition to the system's, read once from a PEM bundle.
class ExtraCertificates {
public:
    // Reads every certificate of the PEM bundle at `path`. On failure the client keeps the
    // reason, and every request fails with it: a trust setting that does not work must not be
    // ignored, nor end the program.
    explicit ExtraCertificates(const std::string& path);
    ~ExtraCertificates();
    ExtraCertificates(const ExtraCertificates&) = delete;
    ExtraCertificates& operator=(const ExtraCertificates&) = delete;

    const std::string& Failure() const { return _failure; }

    // libcurl's hook into each new TLS context, after it has loaded the system's trust store.
    static CURLcode AddToContext(CURL*, void* context, void* self) noexcept;

private:
    std::vector<X509*> _certificates;
    std::string _failure;
};

}  // namespace PlokApi::detail
