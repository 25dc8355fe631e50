/*
 * Signs a complete message with RSA-SHA256 and hands back the finished DKIM-Signature header
 * field. Signing first checks the names and the key, then feeds a per-message context in the order
 * the library demands: header fields, end of header, body, end of message. The signature can be
 * fetched only after that. A single library handle serves every call, while all other working data
 * is local to the call. The output is filled only after the last step that can fail, so an error
 * leaves it empty.
 */
#include "transport/dkim_signer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

// The library's C header names C's _Bool, which is C++'s bool.
#define _Bool bool
#include <dkim.h>
#undef _Bool

#include <atomic>
#include <vector>

#include "transport/result_codes.h"

namespace tarnwick {

namespace {

// One library handle for the process: OpenDKIM's handles are shared between
// threads, each message gets a signing context of its own.
DKIM_LIB* signingLibrary() {
    // Initialised once, even when threads race for it; a null result is kept too, and every later
    // signing then fails.
    static DKIM_LIB* const lib = dkim_init(nullptr, nullptr);
    return lib;
}

struct DkimContext {
    DKIM* handle = nullptr;
    ~DkimContext() {
        if (handle != nullptr) dkim_free(handle);
    }
};

// The library takes non-const pointers, so callers pass strings of their own and never the
// caller's message.
u_char* bytes(std::string& s) { return reinterpret_cast<u_char*>(s.data()); }

}  // namespace

// Accepts dot-separated names of letters, digits, "-" and "_", up to 253 characters. This also
// keeps out blanks, ";" and line breaks, which would break up the tag list of the signature
// header.
bool isDkimName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    char previous = '.';
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        // Two dots in a row mean an empty label: "a..b" fails at the second dot.
        if (!ok || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return true;
}

bool isRsaPrivateKey(std::string_view pem) {
    if (pem.empty()) return false;
    // The BIO reads the caller's bytes in place, so `pem` must stay alive until BIO_free. The
    // callback passed below answers with length 0; with none given, OpenSSL would prompt for a
    // password on the terminal.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return false;
    // No password callback: an encrypted key cannot be used unattended.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    BIO_free(bio);
    if (key == nullptr) return false;
    const bool rsa = EVP_PKEY_base_id(key) == EVP_PKEY_RSA;
    EVP_PKEY_free(key);
    return rsa;
}

// Gives the modulus size, for example 2048, or 0 when the text is empty, cannot be read without a
// password or holds another kind of key.
int rsaKeyBits(std::string_view pem) {
    if (pem.empty()) return 0;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return 0;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    BIO_free(bio);
    if (key == nullptr) return 0;
    const int bits = EVP_PKEY_base_id(key) == EVP_PKEY_RSA ? EVP_PKEY_get_bits(key) : 0;
    EVP_PKEY_free(key);
    return bits;
}

ResultCode dkimSign(const DkimSettings& settings, std::string_view message, std::string& header) {
    header.clear();
    if (!isDkimName(settings.domain) || !isDkimName(settings.selector) || !isRsaPrivateKey(settings.privateKey))
        return rcDkimError;
    DKIM_LIB* lib = signingLibrary();
    if (lib == nullptr) return rcDkimError;

    // Gives each signing context its own id, "tarnwick-0", "tarnwick-1" and so on, also across
    // threads.
    static std::atomic<unsigned> counter{0};
    const std::string id = "tarnwick-" + std::to_string(counter.fetch_add(1));
    std::string key = settings.privateKey;
    std::string selector = settings.selector;
    std::string domain = settings.domain;
    DKIM_STAT status = DKIM_STAT_OK;
    // Declared after the strings it is given, so it is destroyed before them; it frees the handle
    // on every return path.
    DkimContext ctx;
    // Header and body both use relaxed canonicalisation, and -1 signs the whole body instead of a
    // leading part.
    ctx.handle = dkim_sign(lib, reinterpret_cast<const u_char*>(id.c_str()), nullptr, bytes(key),
                           reinterpret_cast<const u_char*>(selector.c_str()),
                           reinterpret_cast<const u_char*>(domain.c_str()), DKIM_CANON_RELAXED, DKIM_CANON_RELAXED,
                           DKIM_SIGN_RSASHA256, -1, &status);
    if (ctx.handle == nullptr || status != DKIM_STAT_OK) return rcDkimError;

    // Header fields: a line that starts with a blank or tab continues the
    // field before it; the fields go to the library without their last CR LF.
    size_t pos = 0;
    std::string field;
    // A field is known to be complete only when the next line does not continue it, so it is
    // passed on at the next field's start and once more after the loop. With nothing collected
    // yet, as at the first line, this succeeds without a call.
    auto flush = [&]() -> bool {
        if (field.empty()) return true;
        const bool ok = dkim_header(ctx.handle, bytes(field), field.size()) == DKIM_STAT_OK;
        field.clear();
        return ok;
    };
    bool bodyFound = false;
    while (pos < message.size()) {
        size_t end = message.find("\r\n", pos);
        if (end == std::string_view::npos) end = message.size();
        const std::string_view line = message.substr(pos, end - pos);
        // A last line without CR LF puts `end` at the message size, so the step past it is capped
        // there. In "A: 1\r\n b\r\n\r\nhi" the field becomes "A: 1\r\n b", the empty line ends the
        // header, and `pos` stops at 12, where "hi" begins.
        pos = std::min(message.size(), end + 2);
        if (line.empty()) {
            bodyFound = true;
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (field.empty()) return rcDkimError;  // a continuation without a field
            field += "\r\n";
            field += line;
        } else {
            if (!flush()) return rcDkimError;
            field.assign(line);
        }
    }
    if (!flush()) return rcDkimError;
    if (dkim_eoh(ctx.handle) != DKIM_STAT_OK) return rcDkimError;
    // A message that ends with its header, or right after the empty line, has no body bytes to
    // pass.
    if (bodyFound && pos < message.size()) {
        std::string body(message.substr(pos));
        if (dkim_body(ctx.handle, bytes(body), body.size()) != DKIM_STAT_OK) return rcDkimError;
    }
    if (dkim_eom(ctx.handle, nullptr) != DKIM_STAT_OK) return rcDkimError;

    static const char kName[] = "DKIM-Signature: ";
    u_char* value = nullptr;
    size_t length = 0;
    // The length of the name, 16, tells the library how much of the first line is already used
    // when it folds. The value belongs to the handle, so it is copied out before the context goes.
    if (dkim_getsighdr_d(ctx.handle, sizeof kName - 1, &value, &length) != DKIM_STAT_OK || value == nullptr)
        return rcDkimError;
    // The library folds with bare LF: on the wire every line ends in CR LF.
    header = kName;
    for (size_t i = 0; i < length && value[i] != 0; ++i) {
        const char c = static_cast<char>(value[i]);
        // Dropping each CR and writing CR LF for each LF keeps a line end that already has both
        // from getting a second CR.
        if (c == '\r') continue;
        if (c == '\n') {
            header += "\r\n";
            continue;
        }
        header += c;
    }
    return rcOk;
}

}  // namespace tarnwick
