// The password on the wire: which servers get TLS with channel binding by default, and
// what happens against servers that with_tls_servers.sh starts on the loopback, where
// 127.0.0.2 and 127.0.0.3 stand in for other machines.
#include "app/db_connect_dialog.h"
#include "db/database.h"
#include "db/transport_security.h"
#include "db/value.h"
#include "presentation/message_box.h"
#include "tests/support/libpq_environment.h"
#include "tests/support/stdout_capture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Ends the whole process with code 2 when a variable is missing or empty. A QVERIFY could not do
// this from a function that returns a value, and the data functions call it too.
QString env(const char* name)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run this test through with_tls_servers.sh\n", name);
        std::_Exit(2);
    }
    return QString::fromUtf8(value);
}

// Cuts each pair at its first equals sign, so a value may contain further ones.
QProcessEnvironment environment_of(const QStringList& pairs)
{
    QProcessEnvironment environment;
    for (const QString& pair : pairs)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return environment;
}

// What a workstation builds from DB_HOST and DB_PORT.
ConnectionConfig server(const QString& host, const QString& port)
{
    // Goes through config_from_environment(), so the result carries the program's usual entries as
    // well, and the environment starts empty apart from what is set here.
    QProcessEnvironment environment = environment_of({QStringLiteral("DB_NAME=postgres")});
    environment.insert(QStringLiteral("DB_HOST"), host);
    environment.insert(QStringLiteral("DB_PORT"), port);
    return config_from_environment(environment);
}

// The same with one of the servers' logins.
ConnectionConfig workstation(const QString& host, const QString& port, const QString& login)
{
    return with_login(server(host, port), login, env("THEATRE_TLS_PASS"));
}

// The entries other than the two that the default may add.
std::vector<std::pair<QString, QString>> other_entries(const ConnectionConfig& config)
{
    // Keeps the order of the entries, so the comparison in defaults() also notices a reordering.
    std::vector<std::pair<QString, QString>> entries;
    for (const auto& entry : config.entries())
        if (entry.first != QLatin1String("sslmode") && entry.first != QLatin1String("channel_binding"))
            entries.push_back(entry);
    return entries;
}

// The lines the TLS server logs from `offset` on.
QByteArray log_from(qint64 offset)
{
    // Opens the file anew on each call to see what the server has written since. A file that
    // cannot be opened gives an empty text, which a polling caller simply reads again.
    QFile log(env("THEATRE_TLS_LOG"));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return {};
    return log.readAll();
}

// Taken before an attempt, the size marks where that attempt's lines will begin.
qint64 log_size() { return QFileInfo(env("THEATRE_TLS_LOG")).size(); }

// The locale that the environment names, for as long as one case runs, as a desktop set
// to that language would have it from the start.
class LocaleOfEnvironment {
public:
    // The current locale name is copied into saved_ before the body runs, since the next
    // setlocale() call may overwrite the buffer it came from. The empty name takes the locale from
    // the environment, so LC_ALL must be set before this object is made.
    LocaleOfEnvironment() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, ""); }
    ~LocaleOfEnvironment() { std::setlocale(LC_ALL, saved_.c_str()); }
    LocaleOfEnvironment(const LocaleOfEnvironment&) = delete;
    LocaleOfEnvironment& operator=(const LocaleOfEnvironment&) = delete;

private:
    std::string saved_;
};

// The explained failure must start with one of these two texts, which is how the rows tell a
// missing TLS from a missing channel binding.
const QString NO_TLS_ADVICE = QStringLiteral("Сервер не поддерживает шифрование TLS");
const QString NO_SCRAM_ADVICE = QStringLiteral("Сервер не предложил проверку пароля SCRAM с привязкой к каналу TLS");

}  // namespace

// Works from rule to effect. The first table checks which settings are added for a host without
// connecting, the second connects to real servers with such configurations, and the last case
// follows a refusal up to the dialog. libpq's variables are set for one case at a time.
class SecureTransportTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Message boxes are recorded from here on, so the dialog case can read what would be shown
        // instead of waiting for someone to close it.
        MessageBox::intercept();
        // libpq's service file, which every case names; PGSERVICE picks a service from it.
        QVERIFY(services_dir_.isValid());
        QFile services(services_dir_.filePath(QStringLiteral("pg_service.conf")));
        QVERIFY(services.open(QIODevice::WriteOnly));
        // The services differ in whether they give a name or a numeric address, and in whether
        // that is this machine. Just plain_server is dialled in the cases; the others serve to
        // compute defaults.
        services.write("[remote]\nhostaddr=192.0.2.7\n"
                       "[remote_by_name]\nhost=db.example.org\n"
                       "[remote_without_tls]\nhostaddr=192.0.2.7\nsslmode=disable\n"
                       "[local]\nhost=localhost\n"
                       "[local_address]\nhostaddr=127.0.0.1\n"
                       "[plain_server]\nhostaddr=127.0.0.3\n");
        // Kept as a ready NAME=value pair, so a case can append it to its own variables. The file
        // itself is closed, and with that written out, when this slot ends.
        service_file_ = QStringLiteral("PGSERVICEFILE=") + services.fileName();
    }

    // Which settings the default adds, from the host and the user's own choices.
    void defaults_data()
    {
        QTest::addColumn<QStringList>("config");       // key=value pairs besides the base settings
        QTest::addColumn<QStringList>("environment");  // libpq's variables
        QTest::addColumn<QString>("added");            // "sslmode channel_binding" as set, "-" for absent

        // The two words are sslmode and channel_binding, in this order, as defaults() puts them
        // together.
        const QString secure = QStringLiteral("require require");
        const QString as_is = QStringLiteral("- -");
        QTest::newRow("another machine by name") << QStringList{"host=db.example.org"} << QStringList{} << secure;
        QTest::newRow("another machine by address") << QStringList{"host=127.0.0.2"} << QStringList{} << secure;
        QTest::newRow("another machine by IPv6 address") << QStringList{"host=fe80::1"} << QStringList{} << secure;
        QTest::newRow("localhost") << QStringList{"host=localhost"} << QStringList{} << as_is;
        // Host names do not depend on case, so this must count as the local machine too.
        QTest::newRow("localhost in capitals") << QStringList{"host=LocalHost"} << QStringList{} << as_is;
        QTest::newRow("127.0.0.1") << QStringList{"host=127.0.0.1"} << QStringList{} << as_is;
        QTest::newRow("::1") << QStringList{"host=::1"} << QStringList{} << as_is;
        QTest::newRow("socket folder") << QStringList{"host=/var/run/postgresql"} << QStringList{} << as_is;
        // libpq takes a leading @ as a socket in the abstract namespace, which cannot lead to
        // another machine.
        QTest::newRow("abstract socket") << QStringList{"host=@theatre"} << QStringList{} << as_is;
        QTest::newRow("empty host: libpq's socket") << QStringList{"host="} << QStringList{} << as_is;
        // An empty host leaves the choice to libpq, which reads PGHOST, so the rule has to look
        // there as well.
        QTest::newRow("empty host: PGHOST decides") << QStringList{"host="} << QStringList{"PGHOST=db.example.org"}
                                                    << secure;
        // A list counts as local when none of its entries leads elsewhere; in the next row one
        // remote name is enough to secure the whole list.
        QTest::newRow("local host list") << QStringList{"host=localhost,127.0.0.1,/tmp"} << QStringList{} << as_is;
        QTest::newRow("host list with one other machine")
            << QStringList{"host=localhost, db.example.org"} << QStringList{} << secure;
        // With hostaddr given, libpq connects there and uses host for checks such as the
        // certificate name. Judging by host alone would take this connection for a local one.
        QTest::newRow("hostaddr is what is dialled")
            << QStringList{"host=localhost", "hostaddr=192.0.2.7"} << QStringList{} << secure;
        QTest::newRow("PGHOSTADDR is what is dialled")
            << QStringList{"host=localhost"} << QStringList{"PGHOSTADDR=192.0.2.7"} << secure;
        QTest::newRow("PGSSLMODE=disable loosens both")
            << QStringList{"host=db.example.org"} << QStringList{"PGSSLMODE=disable"} << as_is;
        QTest::newRow("PGSSLMODE=prefer loosens both")
            << QStringList{"host=db.example.org"} << QStringList{"PGSSLMODE=prefer"} << as_is;
        // The user's variable already demands TLS, so no sslmode entry is added that would
        // override it, and the dash stands for its absence. Channel binding is still required.
        QTest::newRow("PGSSLMODE=verify-full keeps channel binding")
            << QStringList{"host=db.example.org"} << QStringList{"PGSSLMODE=verify-full"} << "- require";
        QTest::newRow("PGREQUIRESSL=1 keeps channel binding")
            << QStringList{"host=db.example.org"} << QStringList{"PGREQUIRESSL=1"} << "- require";
        QTest::newRow("PGREQUIRESSL=0 loosens both")
            << QStringList{"host=db.example.org"} << QStringList{"PGREQUIRESSL=0"} << as_is;
        // The two choices are independent in this direction: giving up channel binding leaves TLS
        // required.
        QTest::newRow("PGCHANNELBINDING=disable keeps TLS")
            << QStringList{"host=db.example.org"} << QStringList{"PGCHANNELBINDING=disable"} << "require -";
        // The configured value is shown in place of an added one, so the expected text holds
        // verify-ca and not require.
        QTest::newRow("sslmode in the configuration")
            << QStringList{"host=db.example.org", "sslmode=verify-ca"} << QStringList{} << "verify-ca require";
        QTest::newRow("channel_binding in the configuration")
            << QStringList{"host=db.example.org", "channel_binding=prefer"} << QStringList{} << "require prefer";
        // The configuration's own values win over libpq's variables.
        QTest::newRow("PGHOST does not move the configuration's host")
            << QStringList{"host=db.example.org"} << QStringList{"PGHOST=localhost"} << secure;
        QTest::newRow("PGSSLMODE does not loosen the configuration's sslmode")
            << QStringList{"host=db.example.org", "sslmode=verify-full"} << QStringList{"PGSSLMODE=disable"}
            << "verify-full require";
        // A service file: what libpq dials is the service's hostaddr, which wins over PGHOSTADDR.
        QTest::newRow("a service's hostaddr is what is dialled")
            << QStringList{"host=localhost"} << QStringList{"PGSERVICE=remote"} << secure;
        QTest::newRow("a service's host") << QStringList{"host="} << QStringList{"PGSERVICE=remote_by_name"} << secure;
        QTest::newRow("the configuration's host wins over a service's")
            << QStringList{"host=db.example.org"} << QStringList{"PGSERVICE=local"} << secure;
        QTest::newRow("a service on this machine") << QStringList{"host=localhost"} << QStringList{"PGSERVICE=local"}
                                                   << as_is;
        QTest::newRow("a service's hostaddr wins over PGHOSTADDR")
            << QStringList{"host=localhost"} << QStringList{"PGSERVICE=local_address", "PGHOSTADDR=192.0.2.7"} << as_is;
        // The service leads to another machine, but it also states an sslmode, and that counts as
        // the user's choice just as PGSSLMODE does.
        QTest::newRow("a service's sslmode=disable loosens both")
            << QStringList{"host=localhost"} << QStringList{"PGSERVICE=remote_without_tls"} << as_is;
    }
    void defaults()
    {
        QFETCH(QStringList, config);
        QFETCH(QStringList, environment);
        QFETCH(QString, added);
        ConnectionConfig base;
        for (const QString& pair : config)
            base.set(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        // Naming the service file in every row keeps a service file of the user who runs the test
        // out of the result. The object must live until the settings have been computed.
        const LibpqEnvironment variables(environment + QStringList{service_file_});
        // The base stays unchanged and serves as the reference for the last check.
        const ConnectionConfig secure = with_secure_transport(base);
        // Shows an absent entry as a dash, which keeps "not added" apart from a value that was
        // set.
        const auto shown = [&](const char* key) {
            const QString name = QString::fromLatin1(key);
            return secure.contains(name) ? secure.value(name) : QStringLiteral("-");
        };
        QCOMPARE(shown("sslmode") + QLatin1Char(' ') + shown("channel_binding"), added);
        // Nothing else changes.
        QVERIFY(other_entries(secure) == other_entries(base));
    }

    // The gateway against real servers: what connects, what is refused and why.
    void servers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("server");  // "tls", "plain" or "bouncer", in front of "tls"
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("refusal");  // empty: connects; else the advice the reason starts with

        const QString scram = QStringLiteral("scram_login");
        // Here the certificate is checked against the given authority and host name, and channel
        // binding is switched off, because the pooler does not offer it and would be refused.
        const QStringList certificate_checked = {QStringLiteral("PGSSLMODE=verify-full"),
                                                 QStringLiteral("PGSSLROOTCERT=") + env("THEATRE_TLS_CA"),
                                                 QStringLiteral("PGCHANNELBINDING=disable")};
        QTest::newRow("TLS and SCRAM") << "127.0.0.2" << "tls" << scram << QStringList{} << "";
        QTest::newRow("without TLS") << "127.0.0.3" << "plain" << scram << QStringList{} << NO_TLS_ADVICE;
        // The advice must be found although libpq's own text is translated, so it cannot depend on
        // the English wording.
        QTest::newRow("without TLS, libpq speaking Russian")
            << "127.0.0.3" << "plain" << scram << QStringList{"LANGUAGE=ru", "LC_ALL=C.UTF-8"} << NO_TLS_ADVICE;
        // The configured host is local, yet the service's address leads elsewhere, so TLS is
        // required and the plain server is refused.
        QTest::newRow("without TLS, dialled through a service")
            << "localhost" << "plain" << scram << QStringList{"PGSERVICE=plain_server"} << NO_TLS_ADVICE;
        // The remote entry makes TLS required for the whole list, so even the local entry is
        // refused by the server without TLS.
        QTest::newRow("without TLS, one of a host list")
            << "127.0.0.1,127.0.0.3" << "plain" << scram << QStringList{} << NO_TLS_ADVICE;
        QTest::newRow("password asked in clear") << "127.0.0.2" << "tls" << "clear_login" << QStringList{}
                                                 << NO_SCRAM_ADVICE;
        QTest::newRow("password asked as MD5") << "127.0.0.2" << "tls" << "md5_login" << QStringList{}
                                               << NO_SCRAM_ADVICE;
        QTest::newRow("PgBouncer offers no channel binding")
            << "127.0.0.2" << "bouncer" << scram << QStringList{} << NO_SCRAM_ADVICE;
        QTest::newRow("PgBouncer with its certificate checked instead")
            << "127.0.0.2" << "bouncer" << scram << certificate_checked << "";
        // A local host gets no added settings, so the same plain server that is refused under
        // another address accepts the login here.
        QTest::newRow("127.0.0.1 stays as it was") << "127.0.0.1" << "plain" << scram << QStringList{} << "";
        QTest::newRow("localhost stays as it was") << "localhost" << "plain" << scram << QStringList{} << "";
        QTest::newRow("PGSSLMODE=disable lets it through")
            << "127.0.0.3" << "plain" << scram << QStringList{"PGSSLMODE=disable"} << "";
        // TLS remains required in this row, so the connection is still encrypted although the
        // server asks for the password itself.
        QTest::newRow("PGCHANNELBINDING=disable lets a clear-text password through TLS")
            << "127.0.0.2" << "tls" << "clear_login" << QStringList{"PGCHANNELBINDING=disable"} << "";
    }
    void servers()
    {
        QFETCH(QString, host);
        QFETCH(QString, server);
        QFETCH(QString, login);
        QFETCH(QStringList, environment);
        QFETCH(QString, refusal);
        const LibpqEnvironment variables(environment + QStringList{service_file_});
        // Must come after the variables are set, since it takes LC_ALL from the environment at
        // this moment.
        const LocaleOfEnvironment locale;
        // Read before connecting, so lines from earlier rows cannot be mistaken for this one's.
        const qint64 log_offset = log_size();
        const QString port = env(server == QLatin1String("tls")       ? "THEATRE_TLS_PORT"
                                 : server == QLatin1String("bouncer") ? "THEATRE_BOUNCER_PORT"
                                                                      : "THEATRE_PLAIN_PORT");
        Database db;
        StdoutCapture out;
        const bool connected = db.connect(workstation(host, port, login));
        const QString printed = out.text();
        if (refusal.isEmpty()) {
            QVERIFY2(connected, qPrintable(printed));
            QVERIFY(db.connect_failure().isEmpty());
            // Encrypted exactly where the default or the server asked for it.
            const Rows ssl = db.execute(QStringLiteral("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
            // The view describes the server's side of the session. For the pooler that is the
            // stretch between it and the TLS server, not the one between client and pooler.
            QCOMPARE(value_text(ssl.at(0).at(0)), server == QLatin1String("plain") ? "false" : "true");
            return;
        }
        QVERIFY(!connected);
        // If libpq had stayed with English, this row would pass without testing a translation at
        // all.
        if (environment.contains(QStringLiteral("LANGUAGE=ru")))
            QVERIFY2(!db.connect_failure().contains(QStringLiteral("does not support SSL")), qPrintable(db.connect_failure()));
        // libpq's reason on standard output as before; for users, what to set comes first.
        QCOMPARE(printed, QStringLiteral("DB connect error: %1\n").arg(db.connect_failure()));
        // The explanation puts the advice first and keeps libpq's reason as the end of the text,
        // after a line break, so nothing of the reason is lost.
        const QString explained = explained_connect_failure(db.connect_failure());
        QVERIFY2(explained.startsWith(refusal), qPrintable(explained));
        QVERIFY(explained.endsWith(QLatin1Char('\n') + db.connect_failure()));
        // The log that is read below belongs to the TLS server, so the other servers' rows end
        // here.
        if (server != QLatin1String("tls"))
            return;
        // Refused at the server's request, before any password was sent; the server saw no
        // sign-in of the login. A SCRAM sign-in after it marks how far the log has got.
        QVERIFY2(db.connect_failure().contains(QStringLiteral("not supported by server's authentication request")),
                 qPrintable(db.connect_failure()));
        // Log lines arrive in their own time, so the absence of a line proves nothing by itself.
        // Once the later sign-in appears, an earlier one would be there as well.
        Database marker;
        QVERIFY(marker.connect(workstation(QStringLiteral("127.0.0.2"), env("THEATRE_TLS_PORT"), QStringLiteral("scram_login"))));
        QByteArray logged;
        // Polls until the line appears or the wait runs out. The assignment keeps the text last
        // read for the check that follows.
        QTRY_VERIFY((logged = log_from(log_offset)).contains("connection authorized: user=scram_login"));
        // Works because the refused rows for this server use clear_login and md5_login; with
        // scram_login the marker's own sign-in would be found.
        QVERIFY2(!logged.contains("connection authorized: user=" + login.toUtf8()), logged.constData());
    }

    // A certificate the workstation does not trust: the dialog keeps its text and adds libpq's reason.
    void untrusted_certificate_named_in_the_dialog()
    {
        // The authority is one that did not sign the server's certificate, so verification fails
        // before a password is asked for.
        const LibpqEnvironment variables(
            {QStringLiteral("PGSSLMODE=verify-full"), QStringLiteral("PGSSLROOTCERT=") + env("THEATRE_TLS_WRONG_CA")});
        // The dialog gets a configuration without a login and takes user and password from its
        // fields.
        DBConnectDialog dialog(server(QStringLiteral("127.0.0.2"), env("THEATRE_TLS_PORT")));
        dialog.user_edit->setText(QStringLiteral("scram_login"));
        dialog.pass_edit->setText(env("THEATRE_TLS_PASS"));
        MessageBox::clear_shown();
        // Has to exist before the click, as the reason is printed while the dialog tries to
        // connect.
        StdoutCapture out;
        // The button is found by its label. If no label matches, nothing is clicked and the check
        // for one message box fails with 0.
        for (auto* button : dialog.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("🔌 Подключиться с новым аккаунтом"))
                button->click();
        const QString printed = out.text();
        QCOMPARE(MessageBox::shown().size(), std::size_t{1});
        // Takes what follows the prefix and trims the line break. If nothing was printed, the
        // reason is empty and the next check fails.
        const QString reason = printed.section(QStringLiteral("DB connect error: "), 1).trimmed();
        QVERIFY2(reason.contains(QStringLiteral("certificate verify failed")), qPrintable(printed));
        QCOMPARE(MessageBox::shown()[0].title, QStringLiteral("Ошибка подключения"));
        QCOMPARE(MessageBox::shown()[0].text, QStringLiteral("Не удалось подключиться.\nПроверьте логин и пароль.\n") + reason);
        // A failed attempt must leave no configuration behind that the caller could take for a
        // working one.
        QCOMPARE(dialog.selected_config(), std::nullopt);
    }

private:
    // Lives as long as the test object, because libpq reads the service file again in later cases;
    // the folder is removed with it.
    QTemporaryDir services_dir_;
    QString service_file_;
};

// Brings up an application object suited to widgets, which the dialog case needs.
QTEST_MAIN(SecureTransportTest)
#include "test_secure_transport.moc"
