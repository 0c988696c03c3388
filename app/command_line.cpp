#include "app/command_line.h"

#include "db/database.h"
#include "db/password_hash.h"

#include <QCommandLineParser>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <pwd.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;
// The rehash did what it could, but left accounts whose rows a rule refuses.
constexpr int EXIT_PARTLY_DONE = 3;

const QString PROGRAM = QStringLiteral("theatre");

// Arguments that QGuiApplication, QApplication and the X11 and Wayland platform plugins
// take for themselves; the application object removes them from the argument list.
const QStringList QT_OPTIONS_WITH_VALUE = {
    QStringLiteral("platform"),    QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),      QStringLiteral("qmljsdebugger"),      QStringLiteral("qwindowgeometry"),
    QStringLiteral("geometry"),    QStringLiteral("qwindowtitle"),       QStringLiteral("title"),
    QStringLiteral("qwindowicon"), QStringLiteral("icon"),               QStringLiteral("session"),
    QStringLiteral("display"),     QStringLiteral("name"),               QStringLiteral("visual"),
    QStringLiteral("style"),       QStringLiteral("stylesheet"),
};
// Declared to the parser without a value, so "-sync=1" is a parse error that bad_value explains,
// and the "1" in "-sync 1" is refused as a stray argument.
const QStringList QT_FLAGS = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("testability"),
    QStringLiteral("sync"),    QStringLiteral("nograb"),      QStringLiteral("dograb"),
};

QString help_text()
{
    return QStringLiteral(
               "%1 %2 — рабочее место театральной кассы: билеты, продажи, отчёты и учётные записи\n"
               "в базе данных PostgreSQL.\n"
               "\n"
               "Использование: %1 [параметры]\n"
               "\n"
               "Параметры:\n"
               "  -h, --help     показать эту справку и выйти\n"
               "  -v, --version  показать версию и выйти\n"
               "  --hash-password\n"
               "                 прочитать пароль (с терминала дважды и без эха, иначе одной\n"
               "                 строкой со стандартного ввода), напечатать его хеш argon2id\n"
               "                 для users.password_hash и выйти\n"
               "  --rehash-passwords\n"
               "                 для администратора базы данных с логином владельца схемы:\n"
               "                 заменить каждый пароль users.password_hash, хранящийся как\n"
               "                 введён, его хешем argon2id (войти можно с тем же паролем),\n"
               "                 убрать копии паролей из JSON-столбцов журнала аудита (на любой\n"
               "                 глубине), напечатать, сколько заменено, и выйти; логин берётся\n"
               "                 из PGUSER, без него это имя пользователя системы; пароль из\n"
               "                 PGPASSWORD, а если сервер его спросит, он спрашивается на\n"
               "                 терминале без эха или читается одной строкой со стандартного\n"
               "                 ввода. Код выхода 3: заменены не все пароли, потому что строки\n"
               "                 некоторых учётных записей нарушают правило таблицы users; они\n"
               "                 перечислены с правилом, их пароли остались как введены:\n"
               "                 исправьте эти строки и запустите команду ещё раз\n"
               "Параметры самой библиотеки Qt (например, -platform offscreen или -style fusion)\n"
               "передаются ей без изменений. Без параметров программа открывает окно подключения.\n"
               "\n"
               "Переменные окружения:\n"
               "  DB_HOST     сервер PostgreSQL: имя, адрес или несколько через запятую\n"
               "              (по умолчанию localhost)\n"
               "  DB_PORT     порт сервера (по умолчанию 5432)\n"
               "  DB_NAME     база данных (по умолчанию dbwork)\n"
               "  LOGIN_HINT  подсказка под полями окна входа\n"
               "\n"
               "Переменные libpq, которые тоже действуют:\n"
               "  PGSSLMODE, PGSSLROOTCERT, PGSSLCERT, PGSSLKEY, PGSSLCRL\n"
               "              шифрование TLS и проверка сертификата сервера\n"
               "              (например, PGSSLMODE=verify-full)\n"
               "  PGCHANNELBINDING, PGREQUIRESSL\n"
               "              для сервера на другой машине по умолчанию требуются TLS\n"
               "              и привязка SCRAM к каналу; эти переменные и PGSSLMODE\n"
               "              ослабляют или ужесточают это требование\n"
               "  PGTARGETSESSIONATTRS\n"
               "              какой из серверов DB_HOST выбрать (например, read-write)\n"
               "  PGAPPNAME   имя программы в списке сеансов сервера\n"
               "  PGPASSWORD, PGPASSFILE\n"
               "              пароль, когда у профиля подключения пустой пароль\n"
               "PGHOST, PGPORT, PGDATABASE, PGUSER, PGOPTIONS, PGCONNECT_TIMEOUT и\n"
               "PGCLIENTENCODING не действуют: эти параметры программа задаёт сама\n"
               "(PGUSER действует только для --rehash-passwords).\n"
               "\n"
               "Коды выхода: 0 — готово, 1 — ошибка, 2 — неверные параметры,\n"
               "3 — --rehash-passwords заменил не все пароли (см. выше).\n")
        .arg(PROGRAM, QStringLiteral(THEATRE_VERSION));
}

// The temporary byte array lives until the end of the full expression, so the pointer stays valid
// while fputs reads it.
void print(std::FILE* stream, const QString& text) { std::fputs(text.toUtf8().constData(), stream); }

// For a command that was understood but could not be carried out; refuse() is the counterpart for
// a bad argument list.
int fail(const QString& reason)
{
    print(stderr, QStringLiteral("%1: %2\n").arg(PROGRAM, reason));
    return EXIT_FAILED;
}

// Reduces an argument to the form in which option names are declared: "--platform=offscreen" loses
// its value and then its dashes and becomes "platform". One and two dashes therefore compare
// equal.
QString bare_name(const QString& argument)
{
    QString name = argument.section(QLatin1Char('='), 0, 0);
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    return name;
}

// Qt's parser explains a misplaced value only in English: a value option at the very end
// lacks its value, otherwise a switch was given one.
QString bad_value(const QStringList& arguments)
{
    // last() needs a non-empty list, which the program name at the front guarantees.
    const QString& last = arguments.last();
    // In "theatre -platform" the last word still waits for its value. An equals sign rules this
    // case out, because "-platform=" does carry a value, though an empty one.
    if (!last.contains(QLatin1Char('=')) && QT_OPTIONS_WITH_VALUE.contains(bare_name(last)))
        return QStringLiteral("после «%1» нужно значение.").arg(last);
    // Skips the program name, which is no option. For "--help=1" the loop finds a value on an
    // option that takes none and names "--help" in the message.
    for (const auto& argument : arguments.mid(1))
        if (argument.startsWith(QLatin1Char('-')) && argument.contains(QLatin1Char('='))
            && !QT_OPTIONS_WITH_VALUE.contains(bare_name(argument)))
            return QStringLiteral("параметру «%1» значение не нужно.").arg(argument.section(QLatin1Char('='), 0, 0));
    return QStringLiteral("параметр записан неверно.");
}

// The unknown option as the user wrote it, dashes included.
QString as_written(const QStringList& arguments, const QString& name)
{
    // The parser reports a name without dashes or value, so bare names are compared: "foo" finds
    // "--foo=1" and gives back "--foo". The parser's own name serves when nothing matches.
    for (const auto& argument : arguments.mid(1))
        if (bare_name(argument) == name)
            return argument.section(QLatin1Char('='), 0, 0);
    return name;
}

// The terminal's settings while a password is typed without echo; an interrupt puts them back.
termios saved_terminal;

// A handler receives only the signal number, which is why the saved settings sit at file level.
// The default action is put back before the signal is raised again, so the process really ends by
// that signal and its parent sees the true cause. Whatever is added here must be a call that POSIX
// permits inside a signal handler.
extern "C" void restore_terminal_and_die(int signal_number)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Echo is off for exactly the lifetime of the object, so an early return or an exception also
// restores it. Two objects must not overlap: the second would save the already quiet settings as
// the ones to restore. The two password prompts keep to this, since each object is gone before the
// next prompt starts.
class EchoOff {
public:
    EchoOff()
    {
        // The order matters: settings are saved first, then the handlers are installed, and only
        // then does echo go off. A signal at any point after the handlers are in place finds real
        // settings to put back.
        tcgetattr(STDIN_FILENO, &saved_terminal);
        termios quiet = saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still echoes the line end, so the Enter that finishes the password moves the cursor to a
        // new line.
        quiet.c_lflag |= ECHONL;
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal_number, restore_terminal_and_die);
        // TCSAFLUSH also throws away input typed but not yet read, so keys pressed ahead of the
        // prompt do not become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() { tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal); }
    // A copy would restore the terminal when it is destroyed, turning echo on while the other
    // object still needs it off.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// One line of standard input without its line end; nothing at the end of the input.
std::optional<QString> read_line()
{
    std::string line;
    // Fails only when the input ends before a single character. A last line without a line end is
    // still returned, and an empty line gives an empty string rather than nothing.
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // getline removes only the "\n", so a line with Windows line ends, "abc\r\n", would otherwise
    // give a password with an invisible character at its end.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// Echo goes off before the prompt shows, so nothing typed after the prompt is flushed.
std::optional<QString> prompt_without_echo(const QString& prompt)
{
    // Has to be a named object: a temporary would be destroyed at the end of this statement and
    // echo would be back before the password is typed.
    const EchoOff quiet;
    print(stderr, prompt);
    std::fflush(stderr);
    return read_line();
}

// Prints the argon2id hash of a password typed twice on a terminal, or given as one line
// on standard input by a script. The password itself is never shown or written anywhere.
int print_password_hash()
{
    std::optional<QString> password;
    if (isatty(STDIN_FILENO)) {
        password = prompt_without_echo(QStringLiteral("Пароль: "));
        // When the input ends at the first prompt there is nothing to repeat, so the second prompt
        // is skipped and the check for an empty password below gives the answer.
        const std::optional<QString> again = password ? prompt_without_echo(QStringLiteral("Пароль ещё раз: ")) : std::nullopt;
        if (password && again && *password != *again)
            return fail(QStringLiteral("пароли не совпадают, хеш не создан."));
    } else {
        password = read_line();
    }
    // End of input and an empty line leave the same way. Two empty entries on a terminal match
    // each other, so the comparison above does not catch them.
    if (!password || password->isEmpty())
        return fail(QStringLiteral("пароль пуст, хеш не создан."));
    try {
        print(stdout, QString::fromLatin1(hash_password(*password)) + QLatin1Char('\n'));
    } catch (const DatabaseError& error) {
        return fail(error.message());
    }
    return EXIT_DONE;
}

// Rewriting a large audit log may take longer than a cashier's statement is allowed.
constexpr SessionTimeouts REHASH_TIMEOUTS{.statement = std::chrono::minutes(15)};

// The login of the OS user, as psql takes it when none is named.
QString system_login()
{
    const passwd* user = getpwuid(geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString();
}

// Run by the database administrator with the schema owner's login, against the server the
// program itself uses (DB_HOST, DB_PORT, DB_NAME, the same TLS defaults); on the server itself
// also as `sudo -u postgres` over the socket. Prints counts, e-mails and rules only, never a
// password or a hash.
int rehash_passwords()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString login = environment.value(QStringLiteral("PGUSER"));
    if (login.isEmpty())
        login = system_login();
    try {
        const ConnectionConfig& server = DB_CONFIG();
        Database database;
        database.set_command_line_reporting();
        database.set_timeouts(REHASH_TIMEOUTS);
        // A password only when the server asks for one (peer authentication on the socket
        // asks none). It is asked on a terminal, or read as one line from a script's standard
        // input, as the hash is; an empty answer leaves it to PGPASSFILE.
        bool connected = database.connect(with_login(server, login, environment.value(QStringLiteral("PGPASSWORD"))));
        if (!connected && database.connect_needs_password() && !environment.contains(QStringLiteral("PGPASSWORD"))) {
            const QString password
                = (isatty(STDIN_FILENO) ? prompt_without_echo(QStringLiteral("Пароль PostgreSQL для «%1»: ").arg(login))
                                        : read_line())
                      .value_or(QString());
            connected = database.connect(with_login(server, login, password));
        }
        if (!connected)
            return fail(QStringLiteral("не удалось подключиться к базе данных «%1»: %2\nПароли не заменены.")
                            .arg(server.value(QStringLiteral("dbname")), database.connect_failure()));
        const PasswordRehashReport report = database.rehash_plain_passwords();
        QString text = QStringLiteral("Паролей, хранившихся как введены, заменено хешем argon2id: %1.\n"
                                      "Копий паролей удалено из строк журнала аудита: %2.\n")
                           .arg(report.hashed)
                           .arg(report.audit_copies_removed);
        if (!report.other_scheme.isEmpty())
            text += QStringLiteral("Оставлены как есть значения другого вида ($схема$…), с которыми войти нельзя: %1 (%2).\n")
                        .arg(report.other_scheme.size())
                        .arg(report.other_scheme.join(QStringLiteral(", ")));
        if (report.refused.empty()) {
            print(stdout, text);
            return EXIT_DONE;
        }
        text += QStringLiteral("Не заменены пароли учётных записей, строки которых нарушают правило таблицы users "
                               "(оно проверяется при каждой записи строки); их пароли остались как введены:\n");
        for (const PasswordRehashReport::Refusal& refusal : report.refused)
            text += QStringLiteral("  %1 — %2: %3\n").arg(refusal.email, refusal.rule, refusal.definition);
        text += QStringLiteral("Исправьте эти строки так, чтобы они выполняли правило, и запустите команду ещё раз.\n");
        print(stdout, text);
        return EXIT_PARTLY_DONE;
    } catch (const ConfigError& error) {
        return fail(error.message() + QStringLiteral("\nПароли не заменены."));
    } catch (const DatabaseError& error) {
        return fail(error.message());
    }
}

int refuse(const QString& reason)
{
    print(stderr, QStringLiteral("%1: %2\nСписок параметров: %1 --help\n").arg(PROGRAM, reason));
    return EXIT_BAD_ARGUMENTS;
}

}  // namespace

// Errors come before answers, so "--help --foo" is refused with 2 and prints no help. Among valid
// options the order of the checks below decides, not the order typed: "--version --help" prints
// the help.
std::optional<int> answer_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Qt's arguments are words after a single dash ("-platform"), so every word is one option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption hash(QStringLiteral("hash-password"));
    const QCommandLineOption rehash(QStringLiteral("rehash-passwords"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(hash);
    parser.addOption(rehash);
    // Declared only so that the parser accepts them; their values are never read here. The value
    // name makes the parser take the next word as well, so "offscreen" in "-platform offscreen"
    // does not count as a stray argument.
    for (const auto& name : QT_OPTIONS_WITH_VALUE)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const auto& name : QT_FLAGS)
        parser.addOption(QCommandLineOption(name));

    // parse() only reports the outcome. process() would print Qt's own message and end the program
    // itself, bypassing the texts and statuses used here.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return refuse(QStringLiteral("неизвестный параметр «%1».").arg(as_written(arguments, parser.unknownOptionNames().first())));
        return refuse(bad_value(arguments));
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("лишний аргумент «%1»: программа не принимает файлов и других аргументов.")
                          .arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        print(stdout, help_text());
        return EXIT_DONE;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("%1 %2 — рабочее место театральной кассы.\n").arg(PROGRAM, QStringLiteral(THEATRE_VERSION)));
        return EXIT_DONE;
    }
    if (parser.isSet(hash))
        return print_password_hash();
    if (parser.isSet(rehash))
        return rehash_passwords();
    // Reached with no arguments or with Qt's own alone. The caller's list is unchanged, so those
    // are still there for the application object.
    return std::nullopt;
}
