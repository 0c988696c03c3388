#pragma once

#include "db/connection_config.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// How a program run by a test ended: its exit status (-1 when it crashed or hung) and
// what it wrote, standard output first.
struct ProgramOutcome {
    int status;
    QString output;
};

ProgramOutcome run_program(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QByteArray& input = {});

// psql signed in as the config's user, running one of the shipped scripts of sql/ with
// -v NAME=VALUE variables, as the guide runs them; an entry "<text" is given as a line on
// standard input instead, as the shell's <file.
ProgramOutcome run_sql_script(const ConnectionConfig& config, const QString& script, const QStringList& variables);
