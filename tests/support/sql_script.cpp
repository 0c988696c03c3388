/*
 * Starts a child program, feeds its standard input, waits for its end and gathers exit code and
 * output. The script runner turns a connection config and variables into psql's arguments,
 * environment and input, then hands them to the general runner.
 */
#include "tests/support/sql_script.h"

#include <QProcess>

ProgramOutcome run_program(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    // Once the input is written the child sees its end, so a read past it returns instead of
    // waiting.
    process.closeWriteChannel();
    // A child still running after two minutes is killed; the second wait lets that end be
    // recorded, so the status becomes -1.
    if (!process.waitForFinished(120000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

ProgramOutcome run_sql_script(const ConnectionConfig& config, const QString& script, const QStringList& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // psql has no option that carries a password, so it goes in the child's environment.
    environment.insert(QStringLiteral("PGPASSWORD"), config.value(QStringLiteral("password")));
    QStringList arguments = {QStringLiteral("-X"), QStringLiteral("-q"),
                             QStringLiteral("-h"), config.value(QStringLiteral("host")),
                             QStringLiteral("-p"), config.value(QStringLiteral("port")),
                             QStringLiteral("-U"), config.value(QStringLiteral("user")),
                             QStringLiteral("-d"), config.value(QStringLiteral("dbname"))};
    QByteArray input;
    for (const QString& variable : variables) {
        if (variable.startsWith(QLatin1Char('<')))
            input += variable.mid(1).toUtf8() + '\n';
        else
            arguments << QStringLiteral("-v") << variable;
    }
    arguments << QStringLiteral("-f") << QStringLiteral(THEATRE_SQL_DIR "/") + script;
    return run_program(QStringLiteral("psql"), arguments, environment, input);
}
