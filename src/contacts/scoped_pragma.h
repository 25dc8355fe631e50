// A connection setting changed for the length of a scope: the value it had is
// read first and written back by restore() or, at the latest, the destructor.
#pragma once

#include <QString>
#include <QVariant>

namespace tarnwick {

class SqliteDb;

class ScopedPragma {
public:
    // `name` and `value` come from the program, never from outside input:
    // a PRAGMA takes no bound parameters.
    ScopedPragma(SqliteDb& db, const QString& name, const QString& value);
    // Writes the previous value back unless restore() did; a failure is
    // swallowed there, since the engine's error cannot leave a destructor.
    ~ScopedPragma();
    ScopedPragma(const ScopedPragma&) = delete;
    ScopedPragma& operator=(const ScopedPragma&) = delete;

    // Writes the previous value back now; throws DbError when it fails.
    void restore();

private:
    SqliteDb& db_;
    QString name_;
    QVariant previous_;
    bool restored_ = false;
};

}  // namespace tarnwick
