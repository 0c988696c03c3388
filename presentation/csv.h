#pragma once

#include <QStringList>

#include <vector>

class QIODevice;
class QTableWidget;
class QWidget;

// Writes the byte-order mark and then the records: UTF-8, ";" between fields, CR LF
// after every record. Returns false when the device refuses a write (its
// errorString() says why).
bool write_csv(QIODevice& device, const std::vector<QStringList>& records);

// Asks for a file and writes the table into it, headers first; reports the outcome
// in a message box over `parent`. A failed write leaves any earlier file untouched.
void export_to_csv(QTableWidget* table, QWidget* parent);
