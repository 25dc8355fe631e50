// A throw-away certificate authority for TLS tests, generated once per test
// process into a temporary folder: the CA certificate, a server certificate for
// "localhost" and 127.0.0.1, and one for another host name.
#pragma once

#include <string>

namespace testsupport {

struct TestCa {
    std::string dir;
    std::string caCertFile;      // trust this one (Connection::setExtraCaFile)
    std::string localCertFile;   // SAN: DNS localhost, IP 127.0.0.1
    std::string localKeyFile;
    std::string otherCertFile;   // SAN: DNS mail.other.test only
    std::string otherKeyFile;

    // Generated on first use; the folder is removed when the process ends.
    static const TestCa& instance();
};

}  // namespace testsupport
