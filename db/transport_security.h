#pragma once

#include "db/connection_config.h"

#include <QProcessEnvironment>
#include <QString>

// True when a libpq `host` value (one name or a comma-separated list) reaches some server
// over the network: any entry other than localhost, 127.0.0.1, ::1 or a socket folder.
// An empty value means PGHOST, or libpq's socket when that is empty too; PGHOSTADDR or a
// `hostaddr` entry, when set, is what libpq dials instead.
bool reaches_other_machine(const ConnectionConfig& config, const QProcessEnvironment& env);

// `config` as it is connected with. A password sent to another machine must stay out of
// reach of whoever sits on the network between: unless the configuration or libpq's own
// variables (PGSSLMODE, PGREQUIRESSL, PGCHANNELBINDING) already choose, TLS is required
// and the SCRAM exchange is bound to the certificate the client saw. A server that offers
// no TLS, or asks for the password in clear or as MD5, is then refused before the password
// leaves; no certificate authority is needed on the workstation.
ConnectionConfig with_secure_transport(const ConnectionConfig& config, const QProcessEnvironment& env);

// libpq's reason for a failed connection as users are shown it: when the cause is the
// secure transport above, a Russian sentence saying what to set comes first.
QString explained_connect_failure(const QString& libpq_message);
