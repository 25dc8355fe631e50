// Personalize on a 10 KB HTML body with 10 markers, against the
// straightforward reading of the rule that compiles one regular expression
// per column on every call. Both must give the same text on a corpus first;
// then each is timed and the ratio printed (goal: at least 10), for plain
// contact values and for a value that holds a marker of a later column.
//
//   bench_personalize [milliseconds per measurement, default 1000]

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "../tests/compose/personalize_reference.h"
#include "compose/personalize.h"

namespace {

using tarnwick::ContactValues;

class MapRow : public ContactValues {
public:
    explicit MapRow(QMap<QString, QString> values) : values_(std::move(values)) {}
    bool pastEnd() const override { return false; }
    bool hasField(const QString& field) const override { return values_.contains(field); }
    QString fieldText(const QString& field) const override { return values_.value(field); }

private:
    QMap<QString, QString> values_;
};

// The default grid columns of a group, status columns included.
const QStringList kFields = {"Email",  "Field0",   "Field1",   "Field2", "Field3",
                             "Field4", "SentDate", "SentTime", "Sent",   "SendError"};

// `nameHoldsMarker`: the name value holds a later column's marker, which
// sends the text through the column-by-column passes.
MapRow ContactRow(bool nameHoldsMarker) {
    return MapRow({{"Email", "ivan.petrov@example.com"},
                   {"Field0", nameHoldsMarker ? "Иван ((C))" : "Иван"},
                   {"Field1", "Москва"},
                   {"Field2", "$1 \\0 <b>VIP</b>"},
                   {"Field3", ""},
                   {"Field4", "42"},
                   {"SentDate", "2024-01-02"},
                   {"SentTime", "10:00:00"},
                   {"Sent", "0"},
                   {"SendError", ""}});
}

// About 10 KB of mail HTML with parentheses in styles and text, and exactly
// ten markers (two of them never replaced: a status column and a letter past
// the last column).
QString HtmlBody() {
    const QString paragraph = QStringLiteral(
        "<DIV style=\"color: rgb(51, 51, 51); font-family: arial\">Уважаемый клиент (см. условия), "
        "мы рады предложить вам новые тарифы на обслуживание. Подробности в личном кабинете.</DIV>\r\n");
    const QStringList markers = {"((B))", "((A))", "((c))", "((D))", "((E))",
                                 "((F))", "((b))", "((J))", "((Q))", "((A))"};
    QString body = QStringLiteral("<HTML><BODY>\r\n");
    int next = 0;
    while (body.size() < 10 * 1024) {
        body += paragraph;
        if (next < markers.size() && body.size() > (next + 1) * 950) body += markers.at(next++) + QStringLiteral(", ");
    }
    while (next < markers.size()) body += markers.at(next++);
    body += QStringLiteral("</BODY></HTML>");
    return body;
}

QStringList Corpus() {
    QStringList corpus = {HtmlBody(),
                          "Hello, ((B))!",
                          "(( B )) ((BB)) ((1)) ((С))",
                          "(((B)))",
                          "((B))C))",
                          "",
                          "no markers at all",
                          "((a))((b))((c))((d))((e))((f))((g))((h))((i))((j))((k))((z))"};
    std::mt19937 rng(7);
    const QString alphabet = QStringLiteral("((()))ABCDEFabcdefJQ x");
    for (int i = 0; i < 2000; ++i) {
        QString s;
        const int len = static_cast<int>(rng() % 60);
        for (int k = 0; k < len; ++k) s += alphabet.at(static_cast<qsizetype>(rng() % alphabet.size()));
        corpus << s;
    }
    return corpus;
}

template <typename Fn>
double NsPerCall(Fn fn, int budgetMs) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 20; ++i) fn();  // warm-up
    long long calls = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(budgetMs);
    Clock::time_point now;
    do {
        for (int i = 0; i < 16; ++i) fn();
        calls += 16;
        now = Clock::now();
    } while (now < until);
    return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int budgetMs = argc > 1 ? std::max(50, std::atoi(argv[1])) : 1000;
    const MapRow rows[] = {ContactRow(false), ContactRow(true)};

    int mismatches = 0;
    const QStringList corpus = Corpus();
    for (const MapRow& row : rows) {
        for (const QString& text : corpus) {
            if (tarnwick::Personalize(text, kFields, row) != testsupport::PersonalizeByExpressions(text, kFields, row)) {
                if (++mismatches <= 5) std::printf("MISMATCH on: %s\n", text.left(80).toUtf8().constData());
            }
        }
    }
    std::printf("corpus: %lld texts x 2 contacts, %d mismatches\n", static_cast<long long>(corpus.size()),
                mismatches);
    if (mismatches > 0) return 1;

    const QString body = HtmlBody();
    std::printf("Personalize, HTML body of %lld characters, 10 markers\n", static_cast<long long>(body.size()));
    volatile qsizetype sink = 0;
    const char* labels[] = {"plain values", "a value holding a later marker (column passes)"};
    for (int i = 0; i < 2; ++i) {
        const MapRow& row = rows[i];
        const double fast =
            NsPerCall([&] { sink = sink + tarnwick::Personalize(body, kFields, row).size(); }, budgetMs);
        const double slow = NsPerCall(
            [&] { sink = sink + testsupport::PersonalizeByExpressions(body, kFields, row).size(); }, budgetMs);
        std::printf("%s:\n", labels[i]);
        std::printf("  Personalize                   : %10.0f ns/call\n", fast);
        std::printf("  26 expressions compiled/call  : %10.0f ns/call\n", slow);
        std::printf("  ratio                         : %10.1f x%s\n", slow / fast, i == 0 ? " (goal >= 10)" : "");
    }
    return 0;
}
