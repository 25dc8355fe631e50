// A zip archive written by hand, entries stored without compression: enough
// for a test to make an OpenDocument file from its XML, or to damage one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tarnwick::testing_support {

// The archive's bytes; entries in the order given (an OpenDocument file
// lists "mimetype" first).
QByteArray zipStored(const QList<QPair<QString, QByteArray>>& entries);

// An .ods file of `contentXml` (the document's content.xml).
QByteArray odsFile(const QByteArray& contentXml);

}  // namespace tarnwick::testing_support
