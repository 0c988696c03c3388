#pragma once

// Runs the built program as a user runs the installed one: with no display, optionally
// with a changed environment, and optionally on a pseudo-terminal of its own.
#include <QProcess>
#include <QStringList>

struct Run {
    QProcess::ExitStatus exit_status;
    int status;
    QString out;
    QString err;
};

// The test's environment with neither an X11 nor a Wayland display nor a Qt platform chosen,
// so that anything that needs a window fails.
inline QProcessEnvironment environment_without_display()
{
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

inline Run run_program_named(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                             const QProcessEnvironment& environment = environment_without_display())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus(), process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

inline Run run_program(const QStringList& arguments, const QByteArray& input = {},
                       const QProcessEnvironment& environment = environment_without_display())
{
    return run_program_named(QStringLiteral(THEATRE_EXECUTABLE), arguments, input, environment);
}

// Runs the program with one option on a new pseudo-terminal, typing each line after a
// prompt (text ending in ": "), and returns what the terminal showed, then "exit N". With
// `stdout_to_pipe`, standard output goes to a pipe instead, as in `theatre --hash-password
// >admin.hash`, and what came through it is returned as the error output. `runner` goes
// before the whole run, as `runuser -u postgres --` runs it as another OS user.
inline Run run_on_terminal(const QString& option, const QStringList& lines,
                           const QProcessEnvironment& environment = environment_without_display(),
                           bool stdout_to_pipe = false, const QStringList& runner = {},
                           const QString& program = QStringLiteral(THEATRE_EXECUTABLE))
{
    static const QString DRIVER = QStringLiteral(R"py(
import os, pty, sys
program, option, to_pipe, lines = sys.argv[1], sys.argv[2], sys.argv[3] == "pipe", sys.argv[4:]
piped, pipe_end = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    if to_pipe:
        os.dup2(pipe_end, 1)
    os.execv(program, [program, option])
os.close(pipe_end)
shown = b""
def read_until(marker):
    global shown
    while marker not in shown:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            return False
        if not chunk:
            return False
        shown += chunk
    return True
for line in lines:
    if not read_until(b": "):
        break
    shown = shown.replace(b": ", b":|", 1)
    os.write(fd, line.encode() + b"\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
status = os.waitpid(pid, 0)[1]
sys.stdout.write(shown.decode().replace(":|", ": ") + "exit %d" % os.waitstatus_to_exitcode(status))
with os.fdopen(piped, "rb") as through_pipe:
    sys.stderr.write(through_pipe.read().decode())
)py");
    const QStringList arguments = {QStringLiteral("-c"), DRIVER, program, option,
                                   stdout_to_pipe ? QStringLiteral("pipe") : QStringLiteral("terminal")};
    const QStringList command = runner + QStringList{QStringLiteral("python3")} + arguments + lines;
    return run_program_named(command.first(), command.mid(1), {}, environment);
}
