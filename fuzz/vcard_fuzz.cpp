// vCard reading: logical lines (folding, quoted-printable soft breaks),
// parameters, value decoding, and the rows a card gives in either mode.
#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>

#include "importexport/vcard_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<QStringList> every;
    std::vector<QStringList> preferred;
    const qint64 cards = readVCards(bytes, [&](const VCard& card, qint64 offset) {
        if (offset < 0 || offset > static_cast<qint64>(size)) std::abort();
        const size_t before = every.size();
        vcardRows(card, true, every);
        vcardRows(card, false, preferred);
        // At least one row a card; one row per address when there are any.
        if (every.size() - before != std::max<size_t>(1, card.emails.size())) std::abort();
        return true;
    });
    if (static_cast<size_t>(cards) != preferred.size()) std::abort();
    for (const QStringList& row : every)
        if (row.size() != vcardColumnTitles().size()) std::abort();
    return 0;
}
