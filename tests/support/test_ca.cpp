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

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "key generation");
    return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const char* commonName, long serial) {
    X509* cert = X509_new();
    Check(cert != nullptr, "certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_pubkey(cert, key);
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "write file");
    bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                              : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    Check(ok, "PEM write");
}

void MakeServer(X509* caCert, EVP_PKEY* caKey, const char* cn, const char* san, long serial,
                const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = NewKey();
    X509* cert = NewCert(key, cn, serial);
    X509_set_issuer_name(cert, X509_get_subject_name(caCert));
    AddExt(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert, caCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(cert, caCert, NID_ext_key_usage, "serverAuth");
    AddExt(cert, caCert, NID_subject_key_identifier, "hash");
    AddExt(cert, caCert, NID_authority_key_identifier, "keyid:always");
    AddExt(cert, caCert, NID_subject_alt_name, san);
    Check(X509_sign(cert, caKey, EVP_sha256()) > 0, "sign server");
    WritePem(certFile, cert, nullptr);
    WritePem(keyFile, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TestCa Generate() {
    TestCa ca;
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-ca-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "temp dir");
    ca.dir = pattern;
    ca.caCertFile = ca.dir + "/ca.pem";
    ca.localCertFile = ca.dir + "/localhost.pem";
    ca.localKeyFile = ca.dir + "/localhost.key";
    ca.otherCertFile = ca.dir + "/other.pem";
    ca.otherKeyFile = ca.dir + "/other.key";

    EVP_PKEY* caKey = NewKey();
    X509* caCert = NewCert(caKey, "Tarnwick Test CA", 1);
    X509_set_issuer_name(caCert, X509_get_subject_name(caCert));
    AddExt(caCert, caCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(caCert, caCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(caCert, caCert, NID_subject_key_identifier, "hash");
    Check(X509_sign(caCert, caKey, EVP_sha256()) > 0, "sign CA");
    WritePem(ca.caCertFile, caCert, nullptr);

    MakeServer(caCert, caKey, "localhost", "DNS:localhost,IP:127.0.0.1", 2, ca.localCertFile, ca.localKeyFile);
    MakeServer(caCert, caKey, "mail.other.test", "DNS:mail.other.test", 3, ca.otherCertFile, ca.otherKeyFile);
    X509_free(caCert);
    EVP_PKEY_free(caKey);
    return ca;
}

struct Holder {
    TestCa ca = Generate();
    ~Holder() {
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
