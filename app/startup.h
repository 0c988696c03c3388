#pragma once

// The whole run: style, connection choice, working session, sign-in, main window.
// Returns the process's exit status.
int run_application(int argc, char** argv);
