// The token that each message of a mailing carries back in whatever returns
// to us (the envelope sender, the Message-ID, the unsubscribe address): the
// contact's table and row and the run's day, sealed with a truncated
// HMAC-SHA256 under a random key that only this database holds. A returned
// token is checked without any stored record of the message: only a token
// this database made is valid, and it names exactly one contact row.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

namespace tarnwick {

class SqliteDb;

struct TokenTarget {
    QString table;    // "Customers", "Table2", ...
    qint64 row = 0;   // the row's ID
    qint64 day = 0;   // the run's day (days since 2000-01-01)
    bool operator==(const TokenTarget&) const = default;
};

class ReturnTokens {
public:
    // Bytes of the key and of the seal kept in a token (80 bits: a forger's
    // guess succeeds once in 2^80).
    static constexpr int kKeyBytes = 32;
    static constexpr int kMacBytes = 10;
    // A token is at most this long (base32 characters), so "local+unsubscribe-TOKEN"
    // stays within the 64 characters a local part may have for usual locals.
    static constexpr int kMaxTokenLength = 40;

    ReturnTokens() = default;
    explicit ReturnTokens(QByteArray key) : key_(std::move(key)) {}

    // The database's key, made (from the system's random source) and stored
    // on first use. Throws DbError.
    static ReturnTokens forDatabase(SqliteDb& db);

    bool isValid() const { return key_.size() == kKeyBytes; }

    // Lower-case base32 without padding; empty without a key or for a table
    // that is not a contact table.
    QString make(const TokenTarget& target) const;
    // The contact a token names, when this key made it (case ignored).
    std::optional<TokenTarget> check(const QString& token) const;

    // The run's day as it goes into a token.
    static qint64 dayNumber(const QDate& date);

private:
    QByteArray seal(const QByteArray& payload) const;
    QByteArray key_;
};

// Lower-case base32 (RFC 4648 alphabet) without padding, and back; empty
// optional for a character outside the alphabet.
QString base32Lower(const QByteArray& bytes);
std::optional<QByteArray> fromBase32(const QString& text);

}  // namespace tarnwick
