/*
 * Checks a message's DKIM signature with the OpenDKIM library, with no DNS lookup. The first use
 * of the key generates an RSA pair and writes the private key and a key record to files; each
 * verification then points a new library handle at that record file, feeds it the message and
 * turns the final status into text.
 */
#include "support/dkim_verify.h"

#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

// C++ has no _Bool keyword, so the C header needs this mapping while it is read; it is undefined
// right after to keep it out of later headers.
#define _Bool bool
#include <dkim.h>
#undef _Bool

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "transport/mime_writer.h"

namespace testsupport {

namespace {

DkimTestKey generate() {
    DkimTestKey k;
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) throw std::runtime_error("RSA key generation failed");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    k.privateKeyPem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free below.
    const int derLen = i2d_PUBKEY(key, &der);
    const std::string pub = tarnwick::base64Encode(std::string_view(reinterpret_cast<char*>(der), derLen));
    OPENSSL_free(der);
    EVP_PKEY_free(key);

    // HOME changes with every test, and the key lives for the whole process:
    // its files go to the temporary folder, removed when the process ends.
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    // The process id keeps test programs running in parallel from overwriting each other's files.
    const std::string stem = dir + "/tarnwick-dkim-" + std::to_string(::getpid());
    k.privateKeyFile = stem + ".pem";
    k.keyRecordFile = stem + ".keys";
    // The temporary stream closes at the end of the statement, so the contents are on file before
    // the next step.
    std::ofstream(k.privateKeyFile) << k.privateKeyPem;
    // As a private key file should be: for its owner only.
    ::chmod(k.privateKeyFile.c_str(), 0600);
    std::ofstream(k.keyRecordFile) << k.selector << "._domainkey." << k.domain << " v=DKIM1; k=rsa; p=" << pub
                                   << "\n";
    std::atexit([] {
        std::remove(DkimTestKey::instance().privateKeyFile.c_str());
        std::remove(DkimTestKey::instance().keyRecordFile.c_str());
    });
    return k;
}

}  // namespace

const DkimTestKey& DkimTestKey::instance() {
    static const DkimTestKey key = generate();
    return key;
}

std::string verifyDkim(const std::string& message) {
    const DkimTestKey& key = DkimTestKey::instance();
    DKIM_LIB* lib = dkim_init(nullptr, nullptr);
    if (lib == nullptr) return "no library";
    dkim_query_t method = DKIM_QUERY_FILE;
    dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_QUERYMETHOD, &method, sizeof method);
    std::string info = key.keyRecordFile;
    dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_QUERYINFO, info.data(), info.size());
    DKIM_STAT status = DKIM_STAT_OK;
    DKIM* dkim = dkim_verify(lib, reinterpret_cast<const unsigned char*>("test"), nullptr, &status);
    std::string result;
    if (dkim == nullptr) {
        result = "no handle";
    } else {
        // dkim_chunk takes a non-const pointer, so it gets a copy.
        std::string copy = message;
        status = dkim_chunk(dkim, reinterpret_cast<unsigned char*>(copy.data()), copy.size());
        // An empty chunk marks the end of the input; only then can dkim_eom give the verdict. The
        // first status other than OK skips the remaining steps and is the one reported.
        if (status == DKIM_STAT_OK) status = dkim_chunk(dkim, nullptr, 0);
        if (status == DKIM_STAT_OK) status = dkim_eom(dkim, nullptr);
        result = status == DKIM_STAT_OK ? "pass" : dkim_getresultstr(status);
        dkim_free(dkim);
    }
    dkim_close(lib);
    return result;
}

}  // namespace testsupport
