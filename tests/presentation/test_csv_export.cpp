/*
 * Checks CSV output at two levels: write_csv against exact bytes on an in-memory device, and
 * export_to_csv from a table widget through the save dialog to a file on disk. MessageBox is put
 * into its intercepting mode once, and its record is cleared before each test; a test queues a
 * path, exports, then reads back both the file and the recorded boxes. Failures are provoked with
 * unusable targets and with a process-wide limit on file size, and the folder must then look as it
 * did before.
 */
#include "presentation/csv.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <memory>
#include <sys/resource.h>

using Records = std::vector<QStringList>;
// Lets Qt Test carry Records in a data column and fetch it again; the macro has to stand at global
// scope, outside the namespace below.
Q_DECLARE_METATYPE(Records)

namespace {

const QByteArray BOM("\xEF\xBB\xBF");

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes fails for a
// missing file too.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here returns only from this helper: the test is marked as failed, but its caller
// runs on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A table as a tab shows it, with one cell that holds nothing.
std::unique_ptr<QTableWidget> sample_table()
{
    std::unique_ptr<QTableWidget> table(make_table({"ID", "Спектакль", "Цена ₽"}));
    // The rows must exist before setItem, which places nothing outside the table's current size.
    table->setRowCount(2);
    table->setItem(0, 0, new QTableWidgetItem("1"));
    table->setItem(0, 1, new QTableWidgetItem("Гамлет; акт \"1\""));
    table->setItem(0, 2, new QTableWidgetItem("250.00"));
    table->setItem(1, 0, new QTableWidgetItem("2"));
    table->setItem(1, 2, new QTableWidgetItem("0.50"));
    return table;
}

// Built from BOM, so it must stay below it: constants in one file are initialised in order. The
// cell never set at row 1, column 1 becomes the empty field in "2;;0.50".
const QByteArray SAMPLE_BYTES = BOM + QByteArray("ID;Спектакль;Цена ₽\r\n"
                                                 "1;\"Гамлет; акт \"\"1\"\"\";250.00\r\n"
                                                 "2;;0.50\r\n");

// Takes at most `piece` bytes per write, as a pipe or a nearly full disk may.
class PieceBuffer : public QBuffer {
public:
    explicit PieceBuffer(qint64 piece) : piece_(piece) {}

protected:
    // Returns the short count, so a caller that ignores it loses the rest of its data.
    qint64 writeData(const char* data, qint64 size) override { return QBuffer::writeData(data, std::min(size, piece_)); }

private:
    qint64 piece_;
};

// Writes past this size fail with EFBIG, root or not.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process; once it is ignored, the write returns an error that
        // the export can report.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered, because a process without privileges could not raise a
        // lowered hard limit again.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so no write meets the low limit with the
        // signal's earlier action in force.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

}  // namespace

class TestCsvExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { MessageBox::intercept(); }
    // Runs before each data row as well, so the tests can count boxes from zero.
    void init() { MessageBox::clear_shown(); }

    void writes_exact_bytes_data();
    void writes_exact_bytes();
    void export_writes_table_and_confirms();
    void cancel_writes_and_shows_nothing();
    void failed_export_reports_and_keeps_earlier_file_data();
    void failed_export_reports_and_keeps_earlier_file();
};

void TestCsvExport::writes_exact_bytes_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("header only") << Records{{"A", "Б"}} << QByteArray("A;Б\r\n");
    QTest::newRow("semicolon quoted") << Records{{"a;b", "c"}} << QByteArray("\"a;b\";c\r\n");
    QTest::newRow("quote doubled") << Records{{"say \"hi\""}} << QByteArray("\"say \"\"hi\"\"\"\r\n");
    QTest::newRow("line feed kept") << Records{{"a\nb", "c"}} << QByteArray("\"a\nb\";c\r\n");
    QTest::newRow("CR LF kept") << Records{{"a\r\nb"}} << QByteArray("\"a\r\nb\"\r\n");
    QTest::newRow("lone CR quoted") << Records{{"a\rb"}} << QByteArray("\"a\rb\"\r\n");
    // Blanks, commas and tabs need no quotes, since the separator is a semicolon.
    QTest::newRow("blanks and comma bare") << Records{{" a, b ", "\t"}} << QByteArray(" a, b ;\t\r\n");
    QTest::newRow("empty fields bare") << Records{{"", "x", ""}} << QByteArray(";x;\r\n");
    QTest::newRow("two empty fields") << Records{{"", ""}} << QByteArray(";\r\n");
    // Unquoted, a record of one empty field would be a blank line; with two fields the separator
    // already shows the record.
    QTest::newRow("single empty field") << Records{{"H"}, {""}, {"v"}} << QByteArray("H\r\n\"\"\r\nv\r\n");
    // The quote is doubled and then wrapped in two more, which makes four.
    QTest::newRow("single quote char") << Records{{"\""}} << QByteArray("\"\"\"\"\r\n");

    // Several times what the writer gathers before it writes: no record lost or repeated.
    Records many{{"№", "Текст"}};
    QByteArray many_bytes("№;Текст\r\n");
    for (int i = 0; i < 5000; ++i) {
        const QByteArray n = QByteArray::number(i);
        many.push_back({QString::fromLatin1(n), QStringLiteral("строка %1; \"в кавычках\"").arg(i)});
        // For i = 7 the record is 7;"строка 7; ""в кавычках""" with its line end.
        many_bytes += n + ";\"строка " + n + "; \"\"в кавычках\"\"\"\r\n";
    }
    // Guards the test itself: with shorter texts or fewer records the total could drop below
    // 196608 bytes and no longer fill several buffers.
    QVERIFY(many_bytes.size() > 3 * 64 * 1024);
    QTest::newRow("several buffers") << many << many_bytes;
}

void TestCsvExport::writes_exact_bytes()
{
    QFETCH(Records, records);
    QFETCH(QByteArray, expected);

    // Whole, and through a device that takes a few bytes at a time.
    for (const qint64 piece : {std::numeric_limits<qint64>::max(), qint64{7}}) {
        // Even the shortest row, nine bytes with the mark, then needs a second write.
        PieceBuffer buffer(piece);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(write_csv(buffer, records));
        QCOMPARE(buffer.data(), BOM + expected);
    }
}

void TestCsvExport::export_writes_table_and_confirms()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No ".csv" ending, and an earlier, longer file whose tail must not survive.
    const QString path = dir.filePath("выгрузка");
    // The export is far shorter than 4096 bytes, so a file not cut to length would still end in x.
    write_file(path, QByteArray(4096, 'x'));

    const auto table = sample_table();
    QWidget parent;
    MessageBox::set_next_save_path(path);
    export_to_csv(table.get(), &parent);

    QCOMPARE(read_file(path), SAMPLE_BYTES);
    // The name stands exactly as chosen, with no ending added, and no temporary file is left
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"выгрузка"});

    const auto& shown = MessageBox::shown();
    QCOMPARE(shown.size(), std::size_t(2));
    QCOMPARE(shown[0].kind, MessageBox::Kind::save_file);
    QCOMPARE(shown[0].title, QString("Сохранить CSV"));
    QCOMPARE(shown[0].text, QString("CSV (*.csv)"));
    QCOMPARE(shown[0].parent, &parent);
    QCOMPARE(shown[1].kind, MessageBox::Kind::information);
    QCOMPARE(shown[1].title, QString("Экспорт"));
    QCOMPARE(shown[1].text, "Файл сохранён:\n" + path);
    QCOMPARE(shown[1].parent, &parent);
}

void TestCsvExport::cancel_writes_and_shows_nothing()
{
    const auto table = sample_table();
    export_to_csv(table.get(), nullptr);  // nothing queued: the dialog is cancelled

    // One box is the dialog itself; a second would be a confirmation or an error.
    QCOMPARE(MessageBox::shown().size(), std::size_t(1));
    QCOMPARE(MessageBox::shown()[0].kind, MessageBox::Kind::save_file);
}

void TestCsvExport::failed_export_reports_and_keeps_earlier_file_data()
{
    QTest::addColumn<QString>("target");    // relative to a fresh folder; "" is the folder itself
    QTest::addColumn<bool>("earlier_file"); // whether a file already stands at the target
    QTest::addColumn<int>("size_limit");    // bytes a process may write to a file; 0: none

    QTest::newRow("missing folder") << "missing/out.csv" << false << 0;
    QTest::newRow("target is a folder") << "" << false << 0;
    // The header with its mark takes 39 bytes, so the limit of 32 is passed within the first
    // record, while the earlier file, 16 bytes long, fits.
    QTest::newRow("disk full over earlier file") << "out.csv" << true << 32;
}

void TestCsvExport::failed_export_reports_and_keeps_earlier_file()
{
    QFETCH(QString, target);
    QFETCH(bool, earlier_file);
    QFETCH(int, size_limit);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = target.isEmpty() ? dir.path() : dir.filePath(target);
    const QByteArray earlier("earlier export\r\n");
    if (earlier_file)
        write_file(path, earlier);
    // Taken after the earlier file is written, so the list includes it.
    const QStringList entries_before = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    const auto table = sample_table();
    QWidget parent;
    MessageBox::set_next_save_path(path);
    {
        // Stays empty when there is no limit. The block ends right after the export, so the limit
        // is lifted before the checks read files or report failures.
        std::unique_ptr<FileSizeLimit> limit;
        if (size_limit > 0)
            limit = std::make_unique<FileSizeLimit>(static_cast<rlim_t>(size_limit));
        export_to_csv(table.get(), &parent);
    }

    const auto& shown = MessageBox::shown();
    QCOMPARE(shown.size(), std::size_t(2));
    QCOMPARE(shown[1].kind, MessageBox::Kind::critical);
    QCOMPARE(shown[1].title, QString("Ошибка"));
    QCOMPARE(shown[1].parent, &parent);
    const QString prefix = "Не удалось сохранить файл " + path + ":\n";
    // The reason after the prefix may vary with the system, so only its presence is checked.
    QVERIFY2(shown[1].text.startsWith(prefix) && shown[1].text.size() > prefix.size(), qPrintable(shown[1].text));

    // Nothing half-written is left, and what stood there before stands unchanged.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), entries_before);
    if (earlier_file)
        QCOMPARE(read_file(path), earlier);
    // The entry lists show only the folder's content and would also match, both empty, if the
    // folder had been replaced by a file.
    if (target.isEmpty())
        QVERIFY(QFileInfo(path).isDir());
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestCsvExport)
#include "test_csv_export.moc"
