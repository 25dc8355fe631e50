/*
 * Makes and checks the short text that traces a returned message to its contact. make() writes
 * table, row and day as variable-length numbers, appends a seal over those bytes and spells the
 * whole in base32; check() goes the other way and reads the numbers only once the seal matches.
 * Both need the same 32-byte key, which forDatabase() reads from the database or creates there, so
 * tokens made under a replaced key no longer pass.
 */
#include "contacts/return_tokens.h"

#include <QCryptographicHash>
#include <QDate>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QVariant>

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

const QString kKeyTable = QStringLiteral("ReturnTokenKey");
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

// Unsigned LEB128: small numbers take one byte, so a token stays short.
void putNumber(QByteArray& out, quint64 value) {
    // The body runs before the test, so 0 still writes one byte. 300 becomes 0xAC 0x02: the low
    // seven bits with the continuation bit set, then the remaining 2.
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.append(static_cast<char>(byte));
    } while (value != 0);
}

// Moves pos past what it reads, so calls in a row take successive numbers. At most nine bytes (63
// bits) are read; input that ends early or still continues after the ninth gives nothing.
std::optional<quint64> takeNumber(const QByteArray& in, int& pos) {
    quint64 value = 0;
    for (int shift = 0; shift < 63 && pos < in.size(); shift += 7) {
        const quint8 byte = static_cast<quint8>(in[pos++]);
        value |= quint64(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// "Customers" is table 0, "TableN" is N + 1.
std::optional<quint64> tableNumber(const QString& table) {
    // Customers is 0 and TableN is N + 1: the window's second group is Table0.
    if (table == kFirstContactTable) return 0;
    if (!isContactTableName(table)) return std::nullopt;
    bool ok = false;
    const quint64 n = table.mid(kContactTablePrefix.size()).toULongLong(&ok);
    if (!ok) return std::nullopt;
    return n + 1;
}

}  // namespace

QString base32Lower(const QByteArray& bytes) {
    QString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | static_cast<quint8>(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // Fills the last group with zero bits on the right: the byte 0xFF gives 31 and then 28, so
    // "74".
    if (bits > 0) out += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<QByteArray> fromBase32(const QString& text) {
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        const char c = static_cast<char>(ch.toLower().unicode());
        int v = -1;
        if (c >= 'a' && c <= 'z') v = c - 'a';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        // The original character is tested because the cast above keeps only the low byte: U+0161
        // would otherwise pass as 'a'.
        if (ch.unicode() > 0x7f || v < 0) return std::nullopt;
        buffer = (buffer << 5) | static_cast<quint32>(v);
        bits += 5;
        if (bits >= 8) {
            out.append(static_cast<char>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    // Left-over bits must be zero: one byte string has one spelling.
    if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

ReturnTokens ReturnTokens::forDatabase(SqliteDb& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Key BLOB NOT NULL)").arg(kKeyTable));
    Transaction transaction(db);
    QByteArray key = db.scalar(QStringLiteral("SELECT Key FROM %1 LIMIT 1").arg(kKeyTable)).toByteArray();
    // A missing or wrongly sized key is replaced; the DELETE keeps the table at one row, as the
    // SELECT names no order. generate() fills 32-bit words, so kKeyBytes must stay a multiple of
    // four.
    if (key.size() != kKeyBytes) {
        key.resize(kKeyBytes);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                             reinterpret_cast<quint32*>(key.data() + kKeyBytes));
        db.exec(QStringLiteral("DELETE FROM %1").arg(kKeyTable));
        Statement insert = db.prepare(QStringLiteral("INSERT INTO %1 (Key) VALUES (?)").arg(kKeyTable));
        insert.bind(1, key);
        insert.run();
    }
    transaction.commit();
    return ReturnTokens(key);
}

// Invalid dates and days before 2000 become 0, which make() still accepts; 2000-01-02 gives 1.
qint64 ReturnTokens::dayNumber(const QDate& date) {
    return date.isValid() ? std::max<qint64>(0, QDate(2000, 1, 1).daysTo(date)) : 0;
}

QByteArray ReturnTokens::seal(const QByteArray& payload) const {
    // The purpose goes into the seal, so no other use of the key can make a token.
    return QMessageAuthenticationCode::hash(QByteArrayLiteral("tarnwick return token\n") + payload, key_,
                                            QCryptographicHash::Sha256)
        .left(kMacBytes);
}

QString ReturnTokens::make(const TokenTarget& target) const {
    const auto table = tableNumber(target.table);
    if (!isValid() || !table || target.row <= 0 || target.day < 0) return {};
    // Customers, row 300, day 1 encode as 00 AC 02 01; with the ten seal bytes that is 112 bits,
    // hence 23 characters.
    QByteArray payload;
    putNumber(payload, *table);
    putNumber(payload, static_cast<quint64>(target.row));
    putNumber(payload, static_cast<quint64>(target.day));
    return base32Lower(payload + seal(payload));
}

std::optional<TokenTarget> ReturnTokens::check(const QString& token) const {
    if (!isValid() || token.isEmpty() || token.size() > kMaxTokenLength) return std::nullopt;
    const auto bytes = fromBase32(token);
    if (!bytes || bytes->size() <= kMacBytes) return std::nullopt;
    const QByteArray payload = bytes->left(bytes->size() - kMacBytes);
    // Constant-time comparison: the answer gives no hint byte by byte.
    const QByteArray expected = seal(payload);
    const QByteArray given = bytes->right(kMacBytes);
    quint8 diff = 0;
    for (int i = 0; i < kMacBytes; ++i) diff |= static_cast<quint8>(expected[i] ^ given[i]);
    if (diff != 0) return std::nullopt;
    int pos = 0;
    const auto table = takeNumber(payload, pos);
    const auto row = table ? takeNumber(payload, pos) : std::nullopt;
    const auto day = row ? takeNumber(payload, pos) : std::nullopt;
    // A failed number leaves the later ones empty, so testing day covers all three. Bytes left
    // over after the day are refused, and the upper bounds keep the casts to qint64 in range.
    if (!day || pos != payload.size() || *row == 0 || *row > quint64(INT64_MAX) || *day > quint64(INT64_MAX))
        return std::nullopt;
    TokenTarget target;
    target.table = *table == 0 ? kFirstContactTable : kContactTablePrefix + QString::number(*table - 1);
    target.row = static_cast<qint64>(*row);
    target.day = static_cast<qint64>(*day);
    return target;
}

}  // namespace tarnwick
