// DKIM signatures (RFC 6376: rsa-sha256, relaxed/relaxed) made by OpenDKIM's
// library, so that receivers can tell the sender's domain vouches for a
// message.
#pragma once

#include <string>
#include <string_view>

#include "transport/result_codes.h"

namespace tarnwick {

struct DkimSettings {
    std::string domain;      // d= : the signing domain
    std::string selector;    // s= : names the public key in DNS
    std::string privateKey;  // the RSA private key, PEM text

    // Signing is wanted as soon as any of the three is set; an incomplete or
    // broken set is then an error, never an unsigned message.
    bool enabled() const { return !domain.empty() || !selector.empty() || !privateKey.empty(); }
    bool operator==(const DkimSettings&) const = default;
};

// True when `name` is a host name of letters, digits, "-" and "." with at
// least one label (what d= and s= may hold).
bool isDkimName(std::string_view name);
// True when OpenSSL loads `pem` as an RSA private key.
bool isRsaPrivateKey(std::string_view pem);
// The size in bits of the RSA private key in `pem`; 0 when it holds none.
int rsaKeyBits(std::string_view pem);
// RFC 8301: verifiers need not accept signatures of shorter RSA keys.
constexpr int kMinDkimKeyBits = 1024;

// Signs a message: `message` is the whole message as it goes out before
// dot-stuffing, header block and body, every line ended by CR LF. Returns rcOk
// with `header` holding the complete "DKIM-Signature: ..." field (folded
// lines joined by CR LF, no final CR LF), or rcDkimError when the
// settings are incomplete, the key does not load or the library fails.
[[nodiscard]] ResultCode dkimSign(const DkimSettings& settings, std::string_view message, std::string& header);

}  // namespace tarnwick
