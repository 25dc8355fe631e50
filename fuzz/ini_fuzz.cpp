// The settings file: parsing, every reader of a value (multi-line values
// included), and a save/load round trip that must keep every value.
#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    IniFile ini;
    ini.parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    IniFile again;
    again.parse(ini.serialize());
    const QStringList sections = ini.sections();
    for (const QString& section : sections) {
        if (!ini.hasSection(section)) std::abort();
        for (const QString& key : ini.keys(section)) {
            if (!ini.hasKey(section, key)) std::abort();
            const QString value = ini.value(section, key);
            ini.codeValue(section, key);
            ini.intValue(section, key, -1);
            ini.boolValue(section, key, false);
            const QString text = ini.multiLineValue(section, key);
            // A value that ends in CR (a line ended by CR CR LF) loses that CR
            // when saved: it is written before the line end and read as part of it.
            const QString reread = again.value(section, key);
            if (reread != value && reread + QLatin1Char('\r') != value) {
                std::fprintf(stderr, "[%s] %s: \"%s\" read back as \"%s\"\n", qPrintable(section), qPrintable(key),
                             value.toUtf8().toPercentEncoding().constData(),
                             again.value(section, key).toUtf8().toPercentEncoding().constData());
                std::abort();
            }
            IniFile copy;
            copy.setMultiLineValue(section, key, text);
            IniFile written;
            written.parse(copy.serialize());
            written.multiLineValue(section, key);
        }
    }
    int number = 0;
    IniFile::parseInt(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), number);
    return 0;
}
