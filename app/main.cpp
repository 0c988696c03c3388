/*
 * Passes the arguments to run_application, whose result becomes the exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return run_application(argc, argv); }
