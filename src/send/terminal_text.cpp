#include "send/terminal_text.h"

namespace tarnwick {

QString terminalText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C1 controls count too: some terminals take U+009B for an escape.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            shown += QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void sayLine(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", terminalText(text).toLocal8Bit().constData());
    std::fflush(stream);
}

}  // namespace tarnwick
