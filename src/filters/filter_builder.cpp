/*
 * Translates rows of column, operator and value into a filter expression and back, and applies an
 * expression to two contact cursors. FilterBuilder holds the rows: open() fills them by parsing
 * the active expression, shown() stores the rebuilt text as a baseline, and accept() or save()
 * builds the text again. ActiveFilter compiles that text against the current table's columns and
 * hands the condition to FilterViews, which CursorFilterViews implements over the cursors. The
 * parser depends on the spacing and quoting the builder writes, so the two must change together.
 */
#include "filters/filter_builder.h"

#include "contacts/contact_cursor.h"
#include "contacts/sqlite_db.h"
#include "base/text_routines.h"
#include "base/translation.h"

namespace tarnwick {

QStringList filterOperatorTexts() {
    return {translate(QStringLiteral("Равно")), translate(QStringLiteral("Не равно")),
            translate(QStringLiteral("Содержит")), translate(QStringLiteral("Больше")),
            translate(QStringLiteral("Меньше"))};
}

// Parallel to filterOperatorTexts(): a row's op indexes both lists, so they need the same length
// and order.
QStringList filterOperatorSymbols() {
    return {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("LIKE"), QStringLiteral(">"),
            QStringLiteral("<")};
}

QString filterDialogHint() {
    return translate(QStringLiteral(
               "Если вы будете часто использовать этот фильтр, то вы можете его сохранить и тогда он будет "
               "доступен из выпадающего меню под кнопкой")) +
           QStringLiteral(" \"") + translate(QStringLiteral("Фильтр")) + QStringLiteral("\".");
}

namespace {

// Position of LIKE in both operator lists; it must move with that item.
constexpr int kLikeItem = 2;

// Only a to z change; the Russian texts stay as they are.
QString upperLatin(const QString& text) {
    QString out = text;
    // Subtracting 32 turns u'a' (97) into u'A' (65). Accented Latin letters are outside the range
    // and stay unchanged too.
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(char16_t(c.unicode() - 32));
    return out;
}

bool isParseBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Tokens of a stored expression as the dialog reads them back: runs of blanks
// separate them; a token that begins with a quote runs to its closing quote
// (a doubled quote does not close it), blanks included.
class ExpressionReader {
public:
    // Keeps a reference, not a copy, so the string must outlive the reader.
    explicit ExpressionReader(const QString& text) : s_(text) {}

    void skipBlanks() {
        while (pos_ < s_.size() && isParseBlank(s_.at(pos_))) ++pos_;
    }
    bool textRemains() {
        skipBlanks();
        return pos_ < s_.size();
    }
    // Looks ahead without consuming the match; only blanks are skipped.
    bool nextIs(QStringView what) {
        skipBlanks();
        return QStringView(s_).mid(pos_).startsWith(what);
    }
    // Returns the token with its quotes still on, so the caller has to unquote it. At the end of
    // the text it gives an empty string, which is how a missing join word shows up.
    QString next() {
        skipBlanks();
        const qsizetype start = pos_;
        if (pos_ < s_.size() && s_.at(pos_) == u'\'') {
            ++pos_;
            while (pos_ < s_.size()) {
                if (s_.at(pos_) == u'\'') {
                    // In 'O''Brien' the two inner quotes are stepped over as a pair, so the token
                    // ends only at the last quote. A quote that is never closed takes the rest of
                    // the text.
                    if (pos_ + 1 < s_.size() && s_.at(pos_ + 1) == u'\'') {
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                ++pos_;
            }
        } else {
            while (pos_ < s_.size() && !isParseBlank(s_.at(pos_))) ++pos_;
        }
        return s_.mid(start, pos_ - start);
    }

private:
    const QString& s_;
    qsizetype pos_ = 0;
};

}  // namespace

FilterBuilder::FilterBuilder(ColumnList columns) : columns_(std::move(columns)) {}

QStringList FilterBuilder::columnItems() const {
    QStringList items;
    for (const auto& c : columns_) items << c.title;
    return items;
}

QString FilterBuilder::buildFilterExpression(bool readable) const {
    const QStringList symbols = filterOperatorSymbols();
    const QStringList texts = filterOperatorTexts();
    QStringList parts;
    for (const auto& r : rows_) {
        // counts() rules out negative indexes; the other two tests keep the at() calls below in
        // range.
        if (!r.counts() || r.column >= static_cast<int>(columns_.size()) || r.op >= symbols.size()) continue;
        const ColumnEntry& column = columns_.at(r.column);
        if (readable) {
            parts << QLatin1Char('[') + column.title + QStringLiteral("] ") + upperLatin(texts.at(r.op)) +
                         QLatin1Char(' ') + quoteText(r.value);
        } else if (r.op == kLikeItem) {
            // The value is escaped before the outer percent signs are added, so those two remain
            // wildcards. For the value ab the row reads: LIKE '%ab%' ESCAPE '\'.
            parts << column.fieldName + QStringLiteral(" LIKE ") +
                         quoteText(QLatin1Char('%') + escapeLikeText(r.value) + QLatin1Char('%')) +
                         QStringLiteral(" ESCAPE '\\'");
        } else {
            parts << column.fieldName + QLatin1Char(' ') + symbols.at(r.op) + QLatin1Char(' ') + quoteText(r.value);
        }
    }
    QString join;
    if (readable) join = and_ ? QStringLiteral(" И ") : QStringLiteral(" ИЛИ ");
    else join = and_ ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
    // Skipped rows leave no stray join word, and with no counting row the result is empty, which
    // applyFilter() takes as switching the filter off.
    return parts.join(join);
}

void FilterBuilder::parseFilterExpression(const QString& expression) {
    const QStringList symbols = filterOperatorSymbols();
    // Empty text selects AND. Otherwise both options start false, meaning undecided, until the
    // first row's join word settles them.
    and_ = expression.isEmpty();
    or_ = false;
    ExpressionReader reader(expression);
    int parsed = 0;  // rows read so far
    // Entries beyond kFilterRowCount are not read.
    for (int index = 0; index < kFilterRowCount && reader.textRemains(); ++index) {
        const QString columnName = reader.next();
        const QString op = reader.next();
        QString value = unquoteText(reader.next());
        if (op == QLatin1String("LIKE")) {
            // Undoes the wrapping done by the builder: %ab% becomes ab. The size test keeps a lone
            // percent sign, which is both first and last character.
            if (value.size() > 1 && value.startsWith(u'%') && value.endsWith(u'%')) value = value.mid(1, value.size() - 2);
            if (reader.nextIs(u"ESCAPE '\\'")) {
                value = unescapeLikeText(value);
                // Two tokens are dropped, the word ESCAPE and the quoted backslash, so that the
                // join word comes next.
                reader.next();
                reader.next();
            }
        }
        const QString joinWord = reader.next();

        bool last = false;
        // Only the first row gets here undecided. An empty join word, as after a single row,
        // selects AND.
        if (!and_ && !or_) {
            if (joinWord == QLatin1String("OR")) {
                or_ = true;
            } else {
                and_ = true;
                if (!joinWord.isEmpty() && joinWord != QLatin1String("AND")) break;  // this row stays empty
            }
        } else if ((joinWord == QLatin1String("OR") && and_) || (joinWord == QLatin1String("AND") && or_)) {
            // The dialog has one join for all rows, so reading stops where it changes: a AND b OR
            // c keeps rows a and b. The current row is still stored.
            last = true;
        }

        FilterRowState state;
        // Searches from the end, so if field names repeat, the highest position wins.
        for (int c = static_cast<int>(columns_.size()) - 1; c >= 0; --c) {
            if (columns_.at(c).fieldName == columnName) {
                state.column = c;
                break;
            }
        }
        // indexOf() gives -1 for an unknown operator; the row then has no value and does not
        // count.
        if (state.column >= 0) state.op = static_cast<int>(symbols.indexOf(op));
        if (state.op >= 0) state.value = value;
        else state.op = -1;
        rows_.at(index) = state;
        parsed = index + 1;
        if (last) break;
    }
    // Clears rows left over from an earlier expression.
    for (int index = parsed; index < kFilterRowCount; ++index) rows_.at(index) = FilterRowState{};
}

void FilterBuilder::open(const ActiveFilter& active) {
    if (!active.currentFilterText().isEmpty()) {
        filterName_ = active.currentFilterName();
        parseFilterExpression(active.currentFilterExpression());
    } else {
        filterName_.clear();
        parseFilterExpression(QString());
    }
}

void FilterBuilder::shown() {
    // The baseline is rebuilt from the rows, not copied from the stored text, so accept() compares
    // two strings from the same builder and mere spacing differences do not cost the name. Call it
    // after open().
    baselineExpression_ = buildFilterExpression(false);
    if (baselineExpression_.isEmpty()) filterName_.clear();
}

FilterBuilder::Outcome FilterBuilder::accept() {
    const QString expression = buildFilterExpression(false);
    if (expression != baselineExpression_) filterName_.clear();
    return Outcome{filterName_, expression, buildFilterExpression(true)};
}

bool FilterBuilder::save(const SaveFilterFn& saveFilter) {
    const QString expression = buildFilterExpression(false);
    // The callback may change this copy; filterName_ takes the result only on success. Moving the
    // baseline as well lets a following accept() keep the name.
    QString name = filterName_;
    if (!saveFilter || !saveFilter(name, expression, buildFilterExpression(true))) return false;
    filterName_ = name;
    baselineExpression_ = expression;
    return true;
}

// ------------------------------------------------------------- active filter

CursorFilterViews::CursorFilterViews(SqliteDb& db, ContactCursor& grid, ContactCursor& working,
                                     std::function<void()> updateCount,
                                     std::function<void(const QString&)> showStatus,
                                     std::function<void(const QString&, const QString&)> showError)
    : db_(db),
      grid_(grid),
      working_(working),
      updateCount_(std::move(updateCount)),
      showStatus_(std::move(showStatus)),
      showError_(std::move(showError)) {}

QList<FilterColumn> CursorFilterViews::currentColumns() {
    if (!grid_.isOpen()) return {};
    return readFilterColumns(db_, grid_.tableName());
}

// If the second call throws, the first cursor already has the new condition. applyFilter() deals
// with this by resetting both.
void CursorFilterViews::setViewsFilter(const SqlCondition& condition) {
    grid_.setFilter(condition);
    working_.setFilter(condition);
}

void CursorFilterViews::updateContactCount() {
    // Calling an empty std::function would throw, so each callback is optional.
    if (updateCount_) updateCount_();
}

void CursorFilterViews::showFilterStatus(const QString& text) {
    if (showStatus_) showStatus_(text);
}

void CursorFilterViews::showError(const QString& text, const QString& caption) {
    if (showError_) showError_(text, caption);
}

bool ActiveFilter::applyFilter(const QString& name, const QString& expression, const QString& readable) {
    if (expression.isEmpty()) {
        resetFilter();
        return true;
    }
    bool accepted = false;
    SqlCondition condition;
    try {
        const CompiledFilter compiled = compileFilter(expression, views_.currentColumns());
        // An empty condition is refused as well: the views would take it as no filter while this
        // object reported one as on.
        if (compiled.ok && !compiled.condition.isEmpty()) {
            // Must precede setViewsFilter(), since the condition may use the registered function
            // as soon as the views run it.
            if (db_) db_->addConnectionSetup(&registerFilterFunctions);
            views_.setViewsFilter(compiled.condition);
            condition = compiled.condition;
            accepted = true;
        }
    } catch (const DbError&) {
        accepted = false;
    }
    if (!accepted) {
        views_.showError(translate(QStringLiteral("Ошибка в выражении фильтра.")), translate(QStringLiteral("Ошибка")));
        resetFilter();
        return false;
    }
    views_.updateContactCount();
    on_ = true;
    // The state is set only after the views have accepted the condition, and before statusText(),
    // which reads it.
    name_ = name;
    expression_ = expression;
    text_ = readable;
    condition_ = condition;
    views_.showFilterStatus(statusText());
    return true;
}

void ActiveFilter::resetFilter() {
    try {
        views_.setViewsFilter(SqlCondition{});
    } catch (const DbError&) {
        // Switching the filter off cannot be refused in a way the operator
        // could act on; the count below shows what the views hold.
    }
    // Cleared even if the views threw, so that the state and the status text agree on the filter
    // being off.
    on_ = false;
    name_.clear();
    expression_.clear();
    text_.clear();
    condition_ = SqlCondition{};
    views_.updateContactCount();
    views_.showFilterStatus(statusText());
}

QString ActiveFilter::statusText() const {
    if (!on_) return translate(QStringLiteral("Все записи"));
    if (!name_.isEmpty()) return translate(QStringLiteral("Фильтр:")) + QLatin1Char(' ') + name_;
    return text_;
}

void ActiveFilter::connectionReopened() {
    if (db_) db_->addConnectionSetup(&registerFilterFunctions);
}

// An empty name leaves the filter on, and the status falls back to its readable form. While the
// filter is off, the status bar is not touched.
void ActiveFilter::setCurrentFilterName(const QString& name) {
    name_ = name;
    if (on_) views_.showFilterStatus(statusText());
}

}  // namespace tarnwick
