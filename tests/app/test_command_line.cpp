// The program's own options, run as a user runs the installed program: with no display.
#include "db/password_hash.h"
#include "tests/app/program_run.h"

#include <QRegularExpression>
#include <QTest>

#include <vector>

namespace {

// An argon2id hash in libsodium's encoded form, at the cost the program writes.
const QRegularExpression ARGON2ID_LINE(QStringLiteral(R"(^\$argon2id\$v=19\$m=65536,t=2,p=1\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+\n$)"));

// The neighbouring literals are joined at compile time, so THEATRE_VERSION must be a string macro.
// The line is compared as a whole with its line end: the version option may print nothing else.
const QString VERSION_LINE = QStringLiteral("theatre " THEATRE_VERSION " — рабочее место театральной кассы.\n");

}  // namespace

// Each data row starts the built program as a process of its own and judges it by exit code,
// standard output and standard error; the rows share no state. The expected codes are 0 for an
// answer, 1 for a password that cannot be hashed and 2 for refused arguments.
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
                                  QStringLiteral("PGCHANNELBINDING"),
                                  QStringLiteral("PGTARGETSESSIONATTRS"),
                                  QStringLiteral("PGPASSWORD"),
                                  QStringLiteral("--hash-password"),
                                  QStringLiteral("--rehash-passwords"),
                                  QStringLiteral("PGUSER")};
        QTest::newRow("--help") << QStringList{"--help"} << help;
        QTest::newRow("-h") << QStringList{"-h"} << help;
        QTest::newRow("--version") << QStringList{"--version"} << QStringList{};
        QTest::newRow("-v") << QStringList{"-v"} << QStringList{};
        // The help text contains the version wording too, so it is the other pieces, such as
        // "DB_HOST", that show which answer was given.
        QTest::newRow("help wins over version") << QStringList{"--version", "--help"} << help;
        // Mixes the forms an option can take: value as the next argument, value after "=" with a
        // double dash, and a switch without value.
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
        // `+` binds tighter than `<<`, so one list goes into the column, for example "-style",
        // "fusion", "--version". If the program did not take "fusion" as the value of "-style", it
        // would be a stray argument and the run would end with code 2.
        for (const QStringList& option : qt_options)
            QTest::newRow(qPrintable(option.join(' '))) << option + QStringList{"--version"} << QStringList{};
    }
    void answered_without_a_window()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const Run run = run_program(arguments);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        // A null QString equals an empty one, so this demands silence. It comes before the exit
        // code so that a failing run shows its complaint first.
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
        // An unknown option outranks even the help request, although help outranks the version.
        QTest::newRow("unknown beside help") << QStringList{"--help", "--bogus"}
                                             << QStringLiteral("неизвестный параметр «--bogus»");
        QTest::newRow("a file name") << QStringList{"tickets.csv"} << QStringLiteral("лишний аргумент «tickets.csv»");
        // "-platform" stands last on purpose: with anything after it, that argument could be taken
        // for its value.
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
        // Code 2 is kept apart from the 1 of a refused password; qt_arguments_reach_qt() relies on
        // it to recognise the program's own refusal.
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        // Only the beginning is fixed, since more text follows the reason, including the pointer
        // to the help checked below.
        QVERIFY2(run.err.startsWith(QStringLiteral("theatre: ") + reason), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("theatre --help")));
    }

    // A script pipes the password in as one line; the hash is all that goes to stdout.
    void hash_password_from_input_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The mark for a refusal is a null QString, which isNull() tells from an empty one;
        // QStringLiteral("") would not do here.
        QTest::addColumn<QString>("password");  // what the hash must verify; none when refused
        QTest::newRow("a line") << QByteArray("Сцена 2026 пароль\n") << QStringLiteral("Сцена 2026 пароль");
        QTest::newRow("no line end") << QByteArray("s3cret") << QStringLiteral("s3cret");
        // The carriage return belongs to the line end. Left in, it would become part of the
        // password, and "s3cret" would not match the hash.
        QTest::newRow("Windows line end") << QByteArray("s3cret\r\n") << QStringLiteral("s3cret");
        QTest::newRow("only the first line") << QByteArray("first\nsecond\n") << QStringLiteral("first");
        // Only the line end is removed, so the blanks at both ends count.
        QTest::newRow("blanks are kept") << QByteArray(" pass word \n") << QStringLiteral(" pass word ");
        QTest::newRow("empty line") << QByteArray("\n") << QString();
        QTest::newRow("no input") << QByteArray() << QString();
    }
    void hash_password_from_input()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, password);
        const Run run = run_program({QStringLiteral("--hash-password")}, input);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        if (password.isNull()) {
            QCOMPARE(run.status, 1);
            QCOMPARE(run.out, QString());
            QCOMPARE(run.err, QStringLiteral("theatre: пароль пуст, хеш не создан.\n"));
            return;
        }
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        QVERIFY2(ARGON2ID_LINE.match(run.out).hasMatch(), qPrintable(run.out));
        // trimmed() drops the line end of the output. The second check, with an "x" added, shows
        // that the comparison can fail at all.
        QVERIFY(password_matches(run.out.trimmed(), password));
        QVERIFY(!password_matches(run.out.trimmed(), password + QLatin1Char('x')));
        // A new salt every time.
        QVERIFY(run_program({QStringLiteral("--hash-password")}, input).out != run.out);
    }

    // Typed on a terminal the password is asked twice and never echoed, also when the
    // hash goes to a file rather than to the terminal.
    void hash_password_on_a_terminal_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("to_pipe");     // standard output to a pipe
        QTest::addColumn<QString>("verdict");  // the last line before the exit status; a hash when empty
        QTest::addColumn<int>("status");
        // Each of the three cases runs with both outputs, giving six rows.
        for (const bool to_pipe : {false, true}) {
            const char* output = to_pipe ? "hash to a pipe" : "hash to the terminal";
            QTest::addRow("same twice, %s", output) << QStringList{"Kassa-2026", "Kassa-2026"} << to_pipe << QString() << 0;
            QTest::addRow("different, %s", output) << QStringList{"Kassa-2026", "Kassa-2027"} << to_pipe
                                                   << QStringLiteral("theatre: пароли не совпадают, хеш не создан.") << 1;
            QTest::addRow("empty twice, %s", output)
                << QStringList{"", ""} << to_pipe << QStringLiteral("theatre: пароль пуст, хеш не создан.") << 1;
        }
    }
    void hash_password_on_a_terminal()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, to_pipe);
        QFETCH(QString, verdict);
        QFETCH(int, status);
        const Run run = run_on_terminal(QStringLiteral("--hash-password"), typed, environment_without_display(), to_pipe);
        // This is the exit code of the Python driver, which ends with 0 whatever the program
        // returned. The program's own code is the "exit N" at the end of the output.
        QCOMPARE(run.status, 0);
        // A terminal turns each line feed into "\r\n". With the hash on the terminal the pieces
        // are the two prompts, the hash and "exit 0", so three remain once the last is taken; with
        // the hash in the pipe, two remain.
        QStringList shown = run.out.split(QStringLiteral("\r\n"));
        QCOMPARE(shown.takeLast(), QStringLiteral("exit %1").arg(status));
        // Equality, not a prefix check: an echoed password would stand behind the prompt. value()
        // yields an empty string for a missing line, so short output fails the comparison instead
        // of going out of range.
        QCOMPARE(shown.value(0), QStringLiteral("Пароль: "));
        QCOMPARE(shown.value(1), QStringLiteral("Пароль ещё раз: "));
        // The hash comes on a line where standard output went; a refusal on the terminal.
        const bool hash_piped = to_pipe && verdict.isEmpty();
        QCOMPARE(shown.size(), hash_piped ? 2 : 3);
        // The driver hands on what came through the pipe as its error output. A refusal must not
        // arrive there, even when standard output is the pipe.
        QCOMPARE(run.err.endsWith(QLatin1Char('\n')), hash_piped);
        const QString result = hash_piped ? run.err.trimmed() : shown.value(2);
        if (verdict.isEmpty()) {
            // Splitting or trimming has removed the line end that the pattern requires, so it is
            // put back.
            QVERIFY2(ARGON2ID_LINE.match(result + QLatin1Char('\n')).hasMatch(), qPrintable(run.out + run.err));
            QVERIFY(password_matches(result, typed.at(0)));
        } else {
            QCOMPARE(result, verdict);
        }
        // Empty passwords are skipped because every string contains the empty one.
        for (const QString& password : typed)
            if (!password.isEmpty())
                QVERIFY2(!run.out.contains(password), qPrintable(run.out));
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
        // How Qt ends the process is left open, as it may abort instead of exiting normally. Ruled
        // out is only the normal exit with 2, by which the program refuses an argument itself.
        QVERIFY(!(run.exit_status == QProcess::NormalExit && run.status == 2));
        // The straight quotes are part of the check: the program's own refusals put the argument
        // in «».
        QVERIFY2(run.err.contains(QStringLiteral("\"nosuchplatform\"")), qPrintable(run.err));
    }
};

// Needs only a QCoreApplication, so the test itself also runs without a display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
