// A table of any texts written as CSV and read back by a reader of its own: the same cells.
#include "db/row_record.h"
#include "fuzz/check.h"
#include "presentation/csv.h"
#include "presentation/result_table.h"

#include <QApplication>
#include <QBuffer>
#include <QTableWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

void start_application()
{
    static QApplication* application = [] {
        static int argc = 1;
        static char name[] = "csv_round_trip";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    Q_UNUSED(application);
}

bool needs_quotes(const QByteArray& field)
{
    return field.contains(';') || field.contains('"') || field.contains('\r') || field.contains('\n');
}

// RFC 4180 with ";" between fields, after the UTF-8 byte-order mark. Strict about what the
// writer promises: CR LF after every record, quotes exactly where a field needs them, and a
// record of one empty field written as two quotes.
std::optional<std::vector<QStringList>> read_csv(const QByteArray& bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    std::vector<QStringList> records;
    qsizetype pos = 3;
    const qsizetype end = bytes.size();
    while (pos < end) {
        QStringList record;
        bool lone_bare_empty = false;
        for (;;) {
            QByteArray field;
            if (bytes[pos] == '"') {
                ++pos;
                for (;;) {
                    const qsizetype quote = bytes.indexOf('"', pos);
                    if (quote < 0)
                        return std::nullopt;
                    field += bytes.mid(pos, quote - pos);
                    pos = quote + 1;
                    if (pos < end && bytes[pos] == '"') {
                        field += '"';
                        ++pos;
                        continue;
                    }
                    break;
                }
                if (!needs_quotes(field) && !(field.isEmpty() && record.isEmpty() && bytes.mid(pos, 2) == "\r\n"))
                    return std::nullopt;
            } else {
                const qsizetype start = pos;
                while (pos < end && bytes[pos] != ';' && bytes[pos] != '"' && bytes[pos] != '\r' && bytes[pos] != '\n')
                    ++pos;
                field = bytes.mid(start, pos - start);
                lone_bare_empty = field.isEmpty() && record.isEmpty();
            }
            record << QString::fromUtf8(field);
            if (pos < end && bytes[pos] == ';') {
                ++pos;
                lone_bare_empty = false;
                continue;
            }
            if (bytes.mid(pos, 2) != "\r\n")
                return std::nullopt;
            pos += 2;
            break;
        }
        if (lone_bare_empty)
            return std::nullopt;
        records.push_back(record);
    }
    return records;
}

}  // namespace

// Input: a byte for the column count, a byte that asks for a large export (0xFF, with a
// column byte of 0xF8 or more), then the cells' UTF-8 texts parted by 0xFF (never part of
// UTF-8): the headers first, then the rows; missing cells of the last row are nulls. A large
// export repeats the rows until it is larger than the writer's buffer; the table itself is
// filled once, as a window would be.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    start_application();
    const int columns = 1 + data[0] % 8;
    const bool large = data[1] == 0xFF && data[0] >= 0xF8;
    const QList<QByteArray> cells =
        QByteArray(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2)).split('\xFF');

    QStringList headers, keys;
    for (int c = 0; c < columns; ++c) {
        headers << (c < cells.size() ? QString::fromUtf8(cells[c]) : QString());
        keys << QString::number(c);
    }
    const auto labels = std::make_shared<const QStringList>(keys);
    Rows rows;
    std::vector<QStringList> expected_rows;
    for (qsizetype first = columns; first < cells.size(); first += columns) {
        std::vector<Value> values;
        QStringList texts;
        for (qsizetype c = first; c < first + columns; ++c) {
            values.push_back(c < cells.size() ? Value(QString::fromUtf8(cells[c])) : Value());
            texts << (c < cells.size() ? QString::fromUtf8(cells[c]) : QString());
        }
        rows.emplace_back(labels, std::move(values));
        expected_rows.push_back(texts);
    }

    const std::unique_ptr<QTableWidget> table(make_table(headers));
    fill_table(table.get(), rows, keys);
    std::vector<QStringList> records = table_texts(table.get());
    const std::vector<QStringList> table_rows(records.begin() + 1, records.end());
    std::vector<QStringList> expected{headers};
    expected.insert(expected.end(), expected_rows.begin(), expected_rows.end());
    if (large && !rows.empty()) {
        constexpr qsizetype WRITER_BUFFER = 64 * 1024;
        qsizetype row_bytes = 0;
        for (const auto& texts : expected_rows)
            row_bytes += texts.join(u';').toUtf8().size() + 2;
        for (qsizetype written = row_bytes; written <= WRITER_BUFFER; written += row_bytes) {
            records.insert(records.end(), table_rows.begin(), table_rows.end());
            expected.insert(expected.end(), expected_rows.begin(), expected_rows.end());
        }
    }

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    require(write_csv(buffer, records), "the export is written");
    const auto read_back = read_csv(buffer.data());
    require(read_back.has_value(), "the export is a well-formed CSV file");
    require(*read_back == expected, "the export reads back as the table's cells");
    return 0;
}
