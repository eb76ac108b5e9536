/*
 * Parses a PEM bundle into X509 objects once, at construction, and adds them to the certificate
 * store of each TLS context that the curl hook receives. The hook reads the list through its self
 * pointer, so the object must outlive the transfers that use it.
 */
#include "api_client/detail/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace PlokApi::detail {

ExtraCertificates::ExtraCertificates(const std::string& path) {
    std::unique_ptr<BIO, int (*)(BIO*)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!file) {
        _failure = "Cannot read the CA file \"" + path + "\": " + std::strerror(errno);
        // OpenSSL's error queue belongs to the thread, and an entry left in it could make a later
        // TLS call look failed.
        ERR_clear_error();
        return;
    }
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        _certificates.push_back(certificate);
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (_certificates.empty()) {
        _failure = "The CA file \"" + path + "\" holds no PEM certificate";
    }
}

ExtraCertificates::~ExtraCertificates() {
    // The store takes its own reference to each certificate, so contexts still in use keep theirs.
    for (X509* certificate : _certificates) X509_free(certificate);
}

CURLcode ExtraCertificates::AddToContext(CURL*, void* context, void* self) noexcept {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (X509* certificate : static_cast<const ExtraCertificates*>(self)->_certificates) {
        X509_STORE_add_cert(store, certificate);  // one already there is no failure
    }
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace PlokApi::detail
