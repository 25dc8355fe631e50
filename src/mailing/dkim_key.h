// The sender's DKIM settings as the transport takes them, checked so that a
// broken set is a clear error for the operator and never an unsigned mailing.
#pragma once

#include <QString>

#include <string>

#include "settings/settings_state.h"
#include "transport/dkim_signer.h"

namespace tarnwick {

// A key file is refused beyond this size: real RSA keys are a few kilobytes.
inline constexpr qint64 kMaxDkimKeyFileSize = 64 * 1024;

// Reads the key file and checks that OpenSSL loads it as an RSA private key
// (an encrypted key is refused: nobody could type its password during a
// mailing), and a key shorter than 1024 bits (RFC 8301). Returns the PEM
// text; throws AppError with the operator's text when the file cannot be
// read or holds no usable key. The Settings step
// calls it when the operator chooses the file.
std::string readDkimKeyFile(const QString& path);

// The transport's settings for the sender: empty (no signature) when domain,
// selector and key file are all empty; otherwise each must be valid and the
// key must load, or AppError names what is wrong.
DkimSettings dkimSettingsFor(const UserInformation& user);

// A warning naming the key file when users other than its owner may read it
// (group or others); empty when only the owner can, or there is no file.
QString dkimKeyFileWarning(const QString& path);

}  // namespace tarnwick
