/*
 * Builds a P-256 certificate authority and two server certificates signed by it, and writes them
 * as PEM files into a new temporary folder. generate() makes the authority first, because
 * makeServer() takes the issuer name, the key identifier and the signature from it. The result
 * lives in a function-local static, so the paths it hands out stay valid until static destruction
 * deletes the folder.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {

// A throw during the first instance() call leaves its static uninitialised, so the next call runs
// generate() again with a new folder.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context carries both certificates because "hash" is computed from the subject's public
    // key and "keyid:always" from the issuer; the key must therefore be set before extensions are
    // added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const char* commonName, long serial) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, so a small clock difference does not make it "not yet valid", until
    // seven days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_pubkey(cert, key);
    return cert;
}

// Writes one object per call: the certificate when `cert` is given, otherwise the unencrypted
// private key.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "write file");
    bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                              : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the check, so a failed write does not leak the handle when check() throws.
    std::fclose(f);
    check(ok, "PEM write");
}

void makeServer(X509* caCert, EVP_PKEY* caKey, const char* cn, const char* san, long serial,
                const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = newKey();
    X509* cert = newCert(key, cn, serial);
    X509_set_issuer_name(cert, X509_get_subject_name(caCert));
    addExt(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, caCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert, caCert, NID_ext_key_usage, "serverAuth");
    addExt(cert, caCert, NID_subject_key_identifier, "hash");
    addExt(cert, caCert, NID_authority_key_identifier, "keyid:always");
    addExt(cert, caCert, NID_subject_alt_name, san);
    // Signing comes last because the signature covers the names, dates and extensions; a later
    // change would invalidate it. X509_sign returns the signature's length, hence the test for >
    // 0.
    check(X509_sign(cert, caKey, EVP_sha256()) > 0, "sign server");
    writePem(certFile, cert, nullptr);
    writePem(keyFile, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TestCa generate() {
    TestCa ca;
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-ca-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards.
    check(::mkdtemp(pattern.data()) != nullptr, "temp dir");
    ca.dir = pattern;
    ca.caCertFile = ca.dir + "/ca.pem";
    ca.localCertFile = ca.dir + "/localhost.pem";
    ca.localKeyFile = ca.dir + "/localhost.key";
    ca.otherCertFile = ca.dir + "/other.pem";
    ca.otherKeyFile = ca.dir + "/other.key";

    EVP_PKEY* caKey = newKey();
    X509* caCert = newCert(caKey, "Tarnwick Test CA", 1);
    // Issuer and subject are the same name: this certificate is self-signed.
    X509_set_issuer_name(caCert, X509_get_subject_name(caCert));
    addExt(caCert, caCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(caCert, caCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(caCert, caCert, NID_subject_key_identifier, "hash");
    check(X509_sign(caCert, caKey, EVP_sha256()) > 0, "sign CA");
    writePem(ca.caCertFile, caCert, nullptr);

    // Serial numbers must differ under one issuer; the authority itself took 1.
    makeServer(caCert, caKey, "localhost", "DNS:localhost,IP:127.0.0.1", 2, ca.localCertFile, ca.localKeyFile);
    makeServer(caCert, caKey, "mail.other.test", "DNS:mail.other.test", 3, ca.otherCertFile, ca.otherKeyFile);
    X509_free(caCert);
    EVP_PKEY_free(caKey);
    return ca;
}

struct Holder {
    TestCa ca = generate();
    ~Holder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(ca.dir, ignored);
    }
};

}  // namespace

const TestCa& TestCa::instance() {
    static Holder holder;
    return holder.ca;
}

}  // namespace testsupport
