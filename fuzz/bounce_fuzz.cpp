// One message of the bounce mailbox, as anyone may send it: the reader must
// never crash, and what it reports must be consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailing/bounce_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const ReturnedMail mail = readReturnedMail(raw, QStringLiteral("unsubscribe@sender.example"));
    if ((mail.kind == ReturnedMail::Kind::Other) != mail.notices.empty()) std::abort();
    for (const BounceNotice& notice : mail.notices) {
        if (notice.email.isEmpty() || !notice.email.contains(QLatin1Char('@'))) std::abort();
        const bool unsubscribe = notice.kind == BounceNotice::Kind::Unsubscribe;
        if (unsubscribe != (mail.kind == ReturnedMail::Kind::Unsubscribe)) std::abort();
        if (!unsubscribe && notice.status.size() < 5) std::abort();
        const QChar cls = unsubscribe ? QChar() : notice.status.at(0);
        if (notice.kind == BounceNotice::Kind::Permanent && cls != QLatin1Char('5')) std::abort();
        if (notice.kind == BounceNotice::Kind::Temporary && cls != QLatin1Char('4')) std::abort();
    }
    return 0;
}
