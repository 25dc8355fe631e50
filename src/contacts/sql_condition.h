// A WHERE condition built from fixed SQL text and bound values: the only form
// in which a filter reaches the contact views. `where` never holds a value
// typed by the operator, only placeholders ("?") and checked, quoted column names.
#pragma once

#include <QString>
#include <QVariantList>

namespace tarnwick {

struct SqlCondition {
    QString where;        // empty: every row
    QVariantList params;  // bound to the "?" of `where`, in order

    bool isEmpty() const { return where.isEmpty(); }
};

}  // namespace tarnwick
