#include "presentation/csv.h"

#include "presentation/message_box.h"
#include "presentation/result_table.h"

#include <QSaveFile>
#include <QTableWidget>

#include <exception>

namespace {

bool needs_quotes(const QString& field)
{
    for (const QChar ch : field) {
        if (ch == u';' || ch == u'"' || ch == u'\r' || ch == u'\n')
            return true;
    }
    return false;
}

void append_record(QByteArray& out, const QStringList& fields)
{
    // A lone empty field would otherwise give a blank line, which readers skip.
    if (fields.size() == 1 && fields.front().isEmpty()) {
        out += "\"\"\r\n";
        return;
    }
    bool first = true;
    for (const QString& field : fields) {
        if (!first)
            out += ';';
        first = false;
        if (needs_quotes(field)) {
            out += '"';
            out += QString(field).replace(u'"', QLatin1StringView("\"\"")).toUtf8();
            out += '"';
        } else {
            out += field.toUtf8();
        }
    }
    out += "\r\n";
}

// A write may stop short (a full disk, a file size limit); only the next attempt
// fails with the reason.
bool write_all(QIODevice& device, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace

bool write_csv(QIODevice& device, const std::vector<QStringList>& records)
{
    // Written in chunks so a large table is never held twice in memory.
    constexpr qsizetype CHUNK = 64 * 1024;
    QByteArray out("\xEF\xBB\xBF");
    for (const QStringList& record : records) {
        append_record(out, record);
        if (out.size() >= CHUNK) {
            if (!write_all(device, out))
                return false;
            out.clear();
        }
    }
    return write_all(device, out);
}

void export_to_csv(QTableWidget* table, QWidget* parent)
{
    const QString path = MessageBox::get_save_file_name(parent, QStringLiteral("Сохранить CSV"),
                                                        QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;

    // QSaveFile writes beside the target and renames only on success, so a failed
    // export never truncates a file that was there before. Unbuffered, because
    // QSaveFile::commit() ignores a failure of the final flush of its own buffer and
    // would put a truncated file in place.
    QString error;
    try {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            error = file.errorString();
        else if (!write_csv(file, table_texts(table)) || !file.commit())
            error = file.errorString();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }

    if (error.isEmpty())
        MessageBox::information(parent, QStringLiteral("Экспорт"), QStringLiteral("Файл сохранён:\n") + path);
    else
        MessageBox::critical(parent, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить файл %1:\n%2").arg(path, error));
}
