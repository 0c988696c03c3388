#include "presentation/csv.h"

#include "presentation/message_box.h"

#include <QSaveFile>
#include <QStringEncoder>
#include <QTableWidget>

#include <exception>

namespace {

bool needs_quotes(QStringView field)
{
    for (const QChar ch : field) {
        if (ch == u';' || ch == u'"' || ch == u'\r' || ch == u'\n')
            return true;
    }
    return false;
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

// Encodes records straight into one buffer that goes out in chunks, so a large table
// is never held twice in memory and no field needs a buffer of its own.
class CsvWriter {
public:
    explicit CsvWriter(QIODevice& device) : device_(device)
    {
        out_.reserve(CHUNK + 1024);
        out_.append("\xEF\xBB\xBF");
    }

    // `field(i)` gives the text of field i of `count`.
    template <typename Field>
    bool record(qsizetype count, Field&& field)
    {
        for (qsizetype i = 0; i < count; ++i) {
            const QString text = field(i);
            // A lone empty field would otherwise give a blank line, which readers skip.
            if (count == 1 && text.isEmpty()) {
                out_ += "\"\"";
                break;
            }
            if (i > 0)
                out_ += ';';
            append_field(text);
        }
        out_ += "\r\n";
        if (out_.size() < CHUNK)
            return true;
        const bool written = write_all(device_, out_);
        out_.resize(0);
        return written;
    }

    bool finish() { return write_all(device_, out_); }

private:
    static constexpr qsizetype CHUNK = 64 * 1024;

    void append_field(QStringView text)
    {
        if (!needs_quotes(text)) {
            append_utf8(text);
            return;
        }
        out_ += '"';
        for (qsizetype quote; (quote = text.indexOf(u'"')) >= 0; text = text.mid(quote + 1)) {
            append_utf8(text.first(quote));
            out_ += "\"\"";
        }
        append_utf8(text);
        out_ += '"';
    }

    void append_utf8(QStringView text)
    {
        const qsizetype at = out_.size();
        out_.resize(at + encoder_.requiredSpace(text.size()));
        char* end = encoder_.appendToBuffer(out_.data() + at, text);
        out_.resize(end - out_.constData());
    }

    QIODevice& device_;
    QByteArray out_;
    QStringEncoder encoder_{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

QString cell_text(const QTableWidgetItem* item) { return item ? item->text() : QString(); }

// Header record, then every row from the top, straight from the cells.
bool write_table(QIODevice& device, const QTableWidget& table)
{
    CsvWriter writer(device);
    const int columns = table.columnCount();
    if (!writer.record(columns, [&](qsizetype c) { return cell_text(table.horizontalHeaderItem(static_cast<int>(c))); }))
        return false;
    for (int r = 0, rows = table.rowCount(); r < rows; ++r) {
        if (!writer.record(columns, [&](qsizetype c) { return cell_text(table.item(r, static_cast<int>(c))); }))
            return false;
    }
    return writer.finish();
}

}  // namespace

bool write_csv(QIODevice& device, const std::vector<QStringList>& records)
{
    CsvWriter writer(device);
    for (const QStringList& record : records) {
        if (!writer.record(record.size(), [&](qsizetype i) { return record[i]; }))
            return false;
    }
    return writer.finish();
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
        else if (!write_table(file, *table) || !file.commit())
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
