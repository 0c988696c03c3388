#pragma once

#include "db/connection_config.h"

#include <QString>

// `config` as it is connected with. A password sent to another machine must stay out of
// reach of whoever sits on the network between: unless the configuration, a libpq service
// file or libpq's own variables (PGSSLMODE, PGREQUIRESSL, PGCHANNELBINDING) already choose,
// TLS is required and the SCRAM exchange is bound to the certificate the client saw.
// "Another machine" is judged by what libpq will dial: the configuration's host, else a
// service file's or PGHOST, with a hostaddr (set in any of them) winning over a name;
// anything but localhost, 127.0.0.1, ::1 or a socket folder. A server that offers
// no TLS, or asks for the password in clear or as MD5, is then refused before the password
// leaves; no certificate authority is needed on the workstation.
ConnectionConfig with_secure_transport(const ConnectionConfig& config);

// libpq's reason for a failed connection as users are shown it: when the cause is the
// secure transport above, a Russian sentence saying what to set comes first.
QString explained_connect_failure(const QString& libpq_message);
