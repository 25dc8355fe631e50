// Filter expressions: the typed form compiled and run against a small table
// in memory, and the stored form read back into the dialog's rows and built
// again; whatever compiles must run.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "contacts/column_list.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "filters/filter_builder.h"
#include "filters/filter_expression.h"

namespace {

using namespace tarnwick;

struct Table {
    SqliteDb db;
    QList<FilterColumn> columns;
    ColumnList columnList;

    Table() {
        db.open(QStringLiteral(":memory:"));
        createDefaultContactTable(db, kFirstContactTable);
        registerFilterFunctions(db);
        db.exec(QStringLiteral(
            "INSERT INTO Customers (Email, Field0, Field1, Sent, SentDate, SentTime) VALUES "
            "('anna@example.org', 'Anna', '%_\\', 1, '2024-03-01', '10:15:00'),"
            "('boris@example.org', 'Борис', NULL, 0, NULL, NULL),"
            "('cleo@example.org', '', '42', 2, '2023-12-31', '23:59:59')"));
        columns = readFilterColumns(db, kFirstContactTable);
        columnList = buildDefaultColumns();
    }
};

Table& table() {
    static Table* t = new Table;  // kept to the end: the process ends with the fuzzer
    return *t;
}

// A compiled condition must be one the engine accepts.
void runCondition(const CompiledFilter& compiled) {
    if (!compiled.ok || compiled.condition.isEmpty()) return;
    if (compiled.condition.where.count(u'?') < compiled.condition.params.size()) std::abort();
    try {
        Statement st = table().db.prepare(QStringLiteral("SELECT count(*) FROM Customers WHERE ") +
                                          compiled.condition.where);
        st.bindAll(compiled.condition.params);
        while (st.step()) {
        }
    } catch (const DbError& e) {
        std::fprintf(stderr, "compiled filter refused: %s\n%s\n", qPrintable(e.message()),
                     qPrintable(compiled.condition.where));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool storedForm = in.ConsumeBool();
    const QString expression = QString::fromStdString(in.ConsumeRemainingBytesAsString());

    ParsedFilter parsed;
    parseFilterGrammar(expression, parsed);
    runCondition(compileFilter(expression, table().columns));

    if (storedForm) {
        FilterBuilder builder(table().columnList);
        builder.parseFilterExpression(expression);
        const QString rebuilt = builder.buildFilterExpression(false);
        builder.buildFilterExpression(true);
        const CompiledFilter compiled = compileFilter(rebuilt, table().columns);
        runCondition(compiled);
    }
    return 0;
}
