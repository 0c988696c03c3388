#pragma once

#include "db/database.h"
#include "presentation/result_table.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

// What the staff tabs' tests share: pressing a button by its text, reading a column,
// and the text of the error a failing query gives.

inline void press(QWidget& tab, const QString& text)
{
    for (QPushButton* button : tab.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button \"%1\"").arg(text)));
}

inline QStringList column(const QTableWidget& table, int c)
{
    QStringList texts;
    for (int r = 0; r < table.rowCount(); ++r)
        texts << (table.item(r, c) ? table.item(r, c)->text() : QString());
    return texts;
}

template <typename Query>
QString error_of(Query query)
{
    try {
        query();
    } catch (const DatabaseError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}
