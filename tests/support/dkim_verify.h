// DKIM verification for tests, by OpenDKIM's own verifier: a throw-away RSA
// key pair per test process, its public key published in a key file that
// the library reads instead of DNS (its file query method).
#pragma once

#include <string>

namespace testsupport {

struct DkimTestKey {
    std::string domain = "example.com";
    std::string selector = "test";
    std::string privateKeyPem;  // RSA 2048, PEM, unencrypted
    std::string privateKeyFile; // the same in a file
    std::string keyRecordFile;  // "test._domainkey.example.com v=DKIM1; k=rsa; p=..."

    // Generated on first use.
    static const DkimTestKey& instance();
};

// Verifies the first DKIM-Signature of `message` (header block and body,
// CR LF line ends, as it reached the server) against the test key. Returns
// "pass", or the library's result text for a failed check.
std::string verifyDkim(const std::string& message);

}  // namespace testsupport
