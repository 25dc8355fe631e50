/*
 * Builds a zip archive in memory and packs a spreadsheet's XML into one. zipStored makes one pass
 * over the entries and fills two buffers side by side: the output gets the local header, name and
 * bytes of an entry, the other its directory record. The directory can only follow the last entry,
 * so it is appended after the loop, then the end record that says where it starts. odsFile hands
 * zipStored three entries.
 */
#include "support/zip_writer.h"

#include <QtEndian>

namespace tarnwick::testing_support {

namespace {

// Bit-by-bit CRC-32, low bit first. Empty data gives 0: the start value comes back inverted.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        // Without the cast a signed char such as 0x80 would be sign-extended and disturb the upper
        // 24 bits.
        crc ^= static_cast<quint8>(ch);
        // The subtraction gives a mask of ones or zeros, so the polynomial is mixed in only when
        // the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first whatever the host's byte order; bits above 16 are dropped.
void put16(QByteArray& out, quint32 v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(QByteArray& out, quint32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

QByteArray zipStored(const QList<QPair<QString, QByteArray>>& entries) {
    QByteArray out;
    QByteArray central;
    for (const auto& [name, data] : entries) {
        const QByteArray n = name.toUtf8();
        const quint32 crc = crc32(data);
        // Taken before the local header is appended, since the directory record must point at the
        // header's first byte.
        const auto offset = static_cast<quint32>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);  // flags
        put16(out, 0);  // stored
        put16(out, 0);  // time
        put16(out, 0x21);  // date: 1980-01-01
        put32(out, crc);
        put32(out, static_cast<quint32>(data.size()));
        put32(out, static_cast<quint32>(data.size()));
        // The length in UTF-8 bytes, not in characters: "ж" counts 2.
        put16(out, static_cast<quint32>(n.size()));
        put16(out, 0);
        out += n;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<quint32>(data.size()));
        put32(central, static_cast<quint32>(data.size()));
        put16(central, static_cast<quint32>(n.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += n;
    }
    // Read before the directory is appended, so it is the directory's start.
    const auto centralOffset = static_cast<quint32>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<quint32>(entries.size()));
    put16(out, static_cast<quint32>(entries.size()));
    put32(out, static_cast<quint32>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

QByteArray odsFile(const QByteArray& contentXml) {
    const QByteArray manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">\n"
        " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
        " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
        "</manifest:manifest>\n";
    // With "mimetype" first and stored, its text sits at a fixed place: 30 header bytes and 8 of
    // the name put it at offset 38.
    return zipStored({{QStringLiteral("mimetype"), QByteArray("application/vnd.oasis.opendocument.spreadsheet")},
                      {QStringLiteral("META-INF/manifest.xml"), manifest},
                      {QStringLiteral("content.xml"), contentXml}});
}

}  // namespace tarnwick::testing_support
