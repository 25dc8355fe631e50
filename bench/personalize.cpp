// Personalize on a 10 KB HTML body with 10 markers, against the
// straightforward reading of the rule that compiles one regular expression
// per column on every call. Both must give the same text on a corpus first;
// then each is timed and the ratio printed (goal: at least 10), for plain
// contact values and for a value that holds a marker of a later column, and
// the body with every marker given a default.
// Then texts with 5,000 to 100,000 ordinary markers (the time per marker
// must stay of one order: no rescanning of the text per marker), and two
// contact rows whose values multiply the text past the size limit (each must
// end with the error in milliseconds, not run for minutes into gigabytes).
//
//   bench_personalize [milliseconds per measurement, default 1000]

#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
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
MapRow contactRow(bool nameHoldsMarker) {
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
QString htmlBody() {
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

QStringList sampleTexts() {
    QStringList corpus = {htmlBody(),
                          "Hello, ((B))!",
                          "(( B )) ((BB)) ((1)) ((С))",
                          "(((B)))",
                          "((B))C))",
                          "",
                          "no markers at all",
                          "((a))((b))((c))((d))((e))((f))((g))((h))((i))((j))((k))((z))",
                          "Здравствуйте, ((B|дорогой клиент))! ((E|нет)) ((e|)) ((D|a|b)) ((C|x((A)) ((F|y",
                          "((C|a((E))b)) ((B|\r\n))"};
    std::mt19937 rng(7);
    const QString alphabet = QStringLiteral("((()))ABCDEFabcdefJQ x|");
    for (int i = 0; i < 2000; ++i) {
        QString s;
        const int len = static_cast<int>(rng() % 60);
        for (int k = 0; k < len; ++k) s += alphabet.at(static_cast<qsizetype>(rng() % alphabet.size()));
        corpus << s;
    }
    return corpus;
}

template <typename Fn>
double nsPerCall(Fn fn, int budgetMs) {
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

// Fields Field0..Field25, so that every letter is a data column.
QStringList wideFields() {
    QStringList fields;
    for (int i = 0; i < tarnwick::kMarkerColumnCount; ++i) fields << QStringLiteral("Field%1").arg(i);
    return fields;
}

MapRow WideRow(const QMap<QChar, QString>& byLetter) {
    QMap<QString, QString> values;
    for (int i = 0; i < tarnwick::kMarkerColumnCount; ++i)
        values.insert(QStringLiteral("Field%1").arg(i), byLetter.value(QChar(char16_t(u'A' + i))));
    return MapRow(values);
}

// `markers` markers of columns A..F in ordinary text.
QString manyMarkers(int markers) {
    const QStringList parts = {"((A))", "((B))", "((c))", "((D))", "((e))", "((F))"};
    QString text;
    for (int i = 0; i < markers; ++i)
        text += QStringLiteral("Уважаемый (%1) ").arg(i) + parts.at(i % parts.size()) + QStringLiteral(",\r\n");
    return text;
}

void markerScaling(int budgetMs) {
    const QStringList fields = wideFields();
    const MapRow rows[] = {
        WideRow({{'A', "ivan@example.com"}, {'B', "Иван"}, {'C', "Москва"}, {'D', "42"}, {'E', ""}, {'F', "VIP"}}),
        WideRow({{'A', "ivan@example.com"}, {'B', "Иван ((C))"}, {'C', "Москва"}, {'D', "42"}, {'E', ""}, {'F', "VIP"}})};
    const char* labels[] = {"plain values", "a value holding a later marker (column passes)"};
    std::printf("Ordinary markers, time per marker must stay of one order:\n");
    volatile qsizetype sink = 0;
    for (int r = 0; r < 2; ++r) {
        std::printf("%s:\n", labels[r]);
        for (int markers : {5000, 20000, 50000, 100000}) {
            const QString text = manyMarkers(markers);
            const double ns = nsPerCall([&] { sink = sink + tarnwick::personalize(text, fields, rows[r]).size(); }, budgetMs);
            std::printf("  %6d markers, %8lld characters: %8.2f ms/call, %6.1f ns/marker\n", markers,
                        static_cast<long long>(text.size()), ns / 1e6, ns / markers);
        }
    }
}

// The two rows that multiply: each value short, the rule's result huge.
void multiplyingRows() {
    const QStringList fields = wideFields();
    QMap<QChar, QString> fourLevels = {{'A', "a@b.c"},
                                       {'B', QString("((C))").repeated(100)},
                                       {'C', QString("((D))").repeated(100)},
                                       {'D', QString("((E))").repeated(100)},
                                       {'E', QString("x").repeated(500)}};
    QMap<QChar, QString> chain = {{'Z', QString("x").repeated(10)}};
    for (char16_t c = u'I'; c <= u'Y'; ++c)
        chain.insert(QChar(c), QStringLiteral("((%1))").arg(QChar(char16_t(c + 1))).repeated(3));
    const struct {
        const char* label;
        QString text;
        MapRow row;
    } cases[] = {{"((B)); B..D = 100 markers of the next, E = 500 x", "((B))", WideRow(fourLevels)},
                 {"((I)); I..Y = 3 markers of the next, Z = 10 x", "((I))", WideRow(chain)}};
    std::printf("Rows that multiply the text (limit %lld bytes of UTF-16):\n",
                static_cast<long long>(tarnwick::kMaxPersonalizedBytes));
    for (const auto& c : cases) {
        using Clock = std::chrono::steady_clock;
        constexpr int kRuns = 5;
        QString error;
        double best = 1e300;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            (void)tarnwick::personalize(c.text, fields, c.row, error);
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("  %s:\n    best of %d: %.1f ms, error: %s\n", c.label, kRuns, best,
                    error.isEmpty() ? "(none)" : error.toUtf8().constData());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int budgetMs = argc > 1 ? std::max(50, std::atoi(argv[1])) : 1000;
    const MapRow rows[] = {contactRow(false), contactRow(true)};

    int mismatches = 0;
    const QStringList corpus = sampleTexts();
    for (const MapRow& row : rows) {
        for (const QString& text : corpus) {
            if (tarnwick::personalize(text, kFields, row) != testsupport::personalizeByExpressions(text, kFields, row)) {
                if (++mismatches <= 5) std::printf("MISMATCH on: %s\n", text.left(80).toUtf8().constData());
            }
        }
    }
    std::printf("corpus: %lld texts x 2 contacts, %d mismatches\n", static_cast<long long>(corpus.size()),
                mismatches);
    if (mismatches > 0) return 1;

    const QString body = htmlBody();
    std::printf("Personalize, HTML body of %lld characters, 10 markers\n", static_cast<long long>(body.size()));
    volatile qsizetype sink = 0;
    const char* labels[] = {"plain values", "a value holding a later marker (column passes)"};
    for (int i = 0; i < 2; ++i) {
        const MapRow& row = rows[i];
        const double fast =
            nsPerCall([&] { sink = sink + tarnwick::personalize(body, kFields, row).size(); }, budgetMs);
        const double slow = nsPerCall(
            [&] { sink = sink + testsupport::personalizeByExpressions(body, kFields, row).size(); }, budgetMs);
        std::printf("%s:\n", labels[i]);
        std::printf("  Personalize                   : %10.0f ns/call\n", fast);
        std::printf("  26 expressions compiled/call  : %10.0f ns/call\n", slow);
        std::printf("  ratio                         : %10.1f x%s\n", slow / fast, i == 0 ? " (goal >= 10)" : "");
    }
    {
        // The same body with every marker given a default: the blank value
        // of E takes its default, the others keep their values.
        QString withDefaults = body;
        withDefaults.replace(QStringLiteral("))"), QStringLiteral("|дорогой клиент))"));
        const MapRow& row = rows[0];
        const double fast =
            nsPerCall([&] { sink = sink + tarnwick::personalize(withDefaults, kFields, row).size(); }, budgetMs);
        const double slow = nsPerCall(
            [&] { sink = sink + testsupport::personalizeByExpressions(withDefaults, kFields, row).size(); }, budgetMs);
        std::printf("every marker with a default (\"((x|дорогой клиент))\"), plain values:\n");
        std::printf("  Personalize                   : %10.0f ns/call\n", fast);
        std::printf("  26 expressions compiled/call  : %10.0f ns/call\n", slow);
        std::printf("  ratio                         : %10.1f x\n", slow / fast);
    }
    markerScaling(budgetMs);
    multiplyingRows();
    return 0;
}
