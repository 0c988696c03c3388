#pragma once

#include <QStringList>

#include <optional>

// The program's own command-line options (help, version, the hash of a password for an
// administrator's first account, and the hashing of passwords stored as typed), answered
// before any window or display is needed.
// Qt's own arguments (-platform, -style, ...) are let through for the application object. `arguments` includes the program name.
// Returns the exit status when the run ends here: 0 after help, version, a printed hash or
// the passwords' hashing, 1 when no hash was made (passwords differ, empty password) or the
// hashing failed (no connection, a refusal of the server), 2 for an argument that
// neither the program nor Qt knows, 3 when the hashing left accounts whose rows a rule of
// the table refuses. Nothing when the run goes on.
std::optional<int> answer_command_line(const QStringList& arguments);
