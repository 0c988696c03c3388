// The program's own options, run as a user runs the installed program: with no display.
#include <QProcess>
#include <QTest>

#include <vector>

namespace {

struct Run {
    QProcess::ExitStatus exit_status;
    int status;
    QString out;
    QString err;
};

// Runs the program with neither an X11 nor a Wayland display nor a Qt platform chosen,
// so that anything that needs a window fails.
Run run_program(const QStringList& arguments)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(THEATRE_EXECUTABLE), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus(), process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

const QString VERSION_LINE = QStringLiteral("theatre " THEATRE_VERSION " — рабочее место театральной кассы.\n");

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void answered_without_a_window_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");  // pieces of the output; the version line when empty
        const QStringList help = {QStringLiteral("Использование: theatre [параметры]"),
                                  QStringLiteral("theatre " THEATRE_VERSION " — рабочее место"),
                                  QStringLiteral("  DB_HOST "),
                                  QStringLiteral("  DB_PORT "),
                                  QStringLiteral("  DB_NAME "),
                                  QStringLiteral("  LOGIN_HINT "),
                                  QStringLiteral("PGSSLMODE"),
                                  QStringLiteral("PGSSLROOTCERT"),
                                  QStringLiteral("PGTARGETSESSIONATTRS")};
        QTest::newRow("--help") << QStringList{"--help"} << help;
        QTest::newRow("-h") << QStringList{"-h"} << help;
        QTest::newRow("--version") << QStringList{"--version"} << QStringList{};
        QTest::newRow("-v") << QStringList{"-v"} << QStringList{};
        QTest::newRow("help wins over version") << QStringList{"--version", "--help"} << help;
        QTest::newRow("beside Qt's own arguments")
            << QStringList{"-platform", "offscreen", "--style=fusion", "-reverse", "--version"} << QStringList{};
        // Each option that Qt documents for every application and for X11 is left to Qt.
        const std::vector<QStringList> qt_options = {
            {"-style", "fusion"}, {"-style=fusion"}, {"-stylesheet", "office.qss"}, {"-stylesheet=office.qss"},
            {"-widgetcount"}, {"-reverse"}, {"-qmljsdebugger=port:3768"}, {"-platform", "offscreen"},
            {"-platformpluginpath", "/nowhere"}, {"-platformtheme", "none"}, {"-plugin", "evdevtouch"},
            {"-qwindowgeometry", "640x480+0+0"}, {"-qwindowicon", "theatre"}, {"-qwindowtitle", "Касса"},
            {"-session", "office-1"}, {"-display", ":9"}, {"-geometry", "640x480+0+0"},
        };
        for (const QStringList& option : qt_options)
            QTest::newRow(qPrintable(option.join(' '))) << option + QStringList{"--version"} << QStringList{};
    }
    void answered_without_a_window()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const Run run = run_program(arguments);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        if (expected.isEmpty())
            QCOMPARE(run.out, VERSION_LINE);
        for (const auto& piece : expected)
            QVERIFY2(run.out.contains(piece), qPrintable(piece + QStringLiteral(" is missing from:\n") + run.out));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown long option") << QStringList{"--bogus"} << QStringLiteral("неизвестный параметр «--bogus»");
        QTest::newRow("unknown single-dash option") << QStringList{"-x"} << QStringLiteral("неизвестный параметр «-x»");
        QTest::newRow("unknown beside help") << QStringList{"--help", "--bogus"}
                                             << QStringLiteral("неизвестный параметр «--bogus»");
        QTest::newRow("a file name") << QStringList{"tickets.csv"} << QStringLiteral("лишний аргумент «tickets.csv»");
        QTest::newRow("Qt option without its value") << QStringList{"--version", "-platform"}
                                                     << QStringLiteral("после «-platform» нужно значение.");
        QTest::newRow("value for a switch") << QStringList{"--version=2"}
                                            << QStringLiteral("параметру «--version» значение не нужно.");
        QTest::newRow("value for a Qt switch") << QStringList{"-platform", "offscreen", "-reverse=1"}
                                               << QStringLiteral("параметру «-reverse» значение не нужно.");
    }
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const Run run = run_program(arguments);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(QStringLiteral("theatre: ") + reason), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("theatre --help")));
    }

    // A Qt argument is not refused but reaches Qt: an unknown platform is Qt's own failure.
    void qt_arguments_reach_qt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("single dash") << QStringList{"-platform", "nosuchplatform"};
        QTest::newRow("double dash") << QStringList{"--platform", "nosuchplatform"};
    }
    void qt_arguments_reach_qt()
    {
        QFETCH(QStringList, arguments);
        const Run run = run_program(arguments);
        QVERIFY(!(run.exit_status == QProcess::NormalExit && run.status == 2));
        QVERIFY2(run.err.contains(QStringLiteral("\"nosuchplatform\"")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
