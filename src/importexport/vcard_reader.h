// Reads address books in the vCard format (RFC 6350 for 4.0, RFC 2426 for
// 3.0, and the older 2.1): folded lines, quoted-printable and base64 values,
// charset parameters. Only what an import of contacts needs is kept.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarnwick {

struct VCardValue {
    QString text;
    int preference = 100;  // lower is preferred (PREF=1, TYPE=pref)
};

struct VCard {
    QString formattedName;
    QString givenName;
    QString familyName;
    QString organisation;
    std::vector<VCardValue> emails;  // in the card's order
    std::vector<VCardValue> phones;
};

// Calls `visit` for every card in `bytes`, with the offset reached; `visit`
// returns false to stop. Returns the number of cards seen. Never fails:
// what is not a card is passed over.
qint64 readVCards(QByteArrayView bytes, const std::function<bool(const VCard& card, qint64 offset)>& visit);

// The columns an address book imports into, in this order (translated).
QStringList vcardColumnTitles();

// The rows of one card: one per address when `everyAddress`, otherwise one
// with the preferred address (the first of the most preferred); a card
// without an address gives one row with an empty address.
void vcardRows(const VCard& card, bool everyAddress, std::vector<QStringList>& rows);

}  // namespace tarnwick
