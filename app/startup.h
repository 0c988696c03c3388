#pragma once

#include "db/connection_config.h"

#include <functional>

// Freed memory stays with the process: every refresh drops a large list and builds the
// next one, and memory handed back to the system would be faulted in page by page again.
void keep_freed_memory();

// The whole run: the program's own options (help, version), style, connection choice,
// working session, sign-in, main window.
// Returns the process's exit status.
int run_application(int argc, char** argv);

// Everything after the application object has been made and styled, with the base
// settings taken from `base_config` (DB_CONFIG in a real run). Returns the exit status:
// 1 when the base settings are unusable or the working session cannot be opened, 0 when
// a dialog is closed without acceptance, otherwise the event loop's result.
int run_stages(const std::function<ConnectionConfig()>& base_config);
