/*
 * Builds a two-level certificate chain with OpenSSL: a self-signed authority, then a server
 * certificate signed with the authority's key. Each certificate gets its issuer name and
 * extensions before it is signed. The results are returned as PEM text and also written to files;
 * a failed check throws.
 */
#include "tests/support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace PlokTest {

namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Certificate = std::unique_ptr<X509, void (*)(X509*)>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestPki: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Check(key != nullptr, "no key");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    // The context names both certificates because some values are computed from them: "hash" from
    // the subject's public key, "keyid:always" from the issuer's key identifier.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

Certificate NewCertificate(const char* commonName, long serial, EVP_PKEY* key) {
    Certificate certificate(X509_new(), &X509_free);
    Check(certificate != nullptr, "no certificate");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Both offsets are seconds from now: a certificate made at noon is valid from 11:00 until noon
    // seven days later, so a slightly slow clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
}

std::string Pem(X509* certificate) {
    std::unique_ptr<BIO, int (*)(BIO*)> out(BIO_new(BIO_s_mem()), &BIO_free);
    Check(PEM_write_bio_X509(out.get(), certificate) == 1, "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    // Copies the bytes out, since the buffer belongs to the BIO and goes with it.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string Pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, int (*)(BIO*)> out(BIO_new(BIO_s_mem()), &BIO_free);
    Check(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    Check(static_cast<bool>(out), "cannot write a file");
}

}  // namespace

TestPki TestPki::Make(const std::filesystem::path& folder) {
    Key caKey = NewKey();
    Certificate ca = NewCertificate("plok test CA", 1, caKey.get());
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be in place before the server certificate is built: its authority key identifier is
    // read from here, and keyid:always fails without it.
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Key serverKey = NewKey();
    Certificate server = NewCertificate("localhost", 2, serverKey.get());
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    // Clients match an address against IP entries, not DNS ones, so both ways of reaching the
    // server are listed.
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, and after the last extension, because the signature covers
    // them all.
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    TestPki pki;
    pki.caPem = Pem(ca.get());
    pki.server.certificatePem = Pem(server.get());
    pki.server.privateKeyPem = Pem(serverKey.get());
    // A folder that already exists is fine; files of these names in it are overwritten.
    std::filesystem::create_directories(folder);
    pki.caFile = folder / "ca.pem";
    pki.certificateFile = folder / "server.pem";
    pki.keyFile = folder / "server.key";
    Write(pki.caFile, pki.caPem);
    Write(pki.certificateFile, pki.server.certificatePem);
    Write(pki.keyFile, pki.server.privateKeyPem);
    std::filesystem::permissions(
        pki.keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return pki;
}

}  // namespace PlokTest
