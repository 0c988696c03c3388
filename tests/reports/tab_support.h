#pragma once

#include "db/database.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

// What the staff tabs' tests share: pressing a button by its text, reading a column,
// the text of the error a failing query gives, and the box that reports it.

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

// The tab's failure report: exactly one critical box "Ошибка" over the tab, with the error's text.
inline void expect_error_box(const QString& text, const QWidget* tab)
{
    QCOMPARE(MessageBox::shown().size(), 1u);
    const MessageBox::Shown& box = MessageBox::shown().front();
    QCOMPARE(box.kind, MessageBox::Kind::critical);
    QCOMPARE(box.title, "Ошибка");
    QCOMPARE(box.text, text);
    QCOMPARE(box.parent, tab);
}
