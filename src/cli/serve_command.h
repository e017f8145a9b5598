#pragma once
// tarveno-cli serve: the record's day as a page for a browser and as JSON, read-only, until
// Ctrl+C. The listening address goes to standard output ("http://127.0.0.1:8080/"), so a
// script that asked for port 0 learns the port; what happens goes to standard error.
#include <QTextStream>

#include "cli/cli_options.h"

namespace cli {

// Runs the server in the application's event loop; returns the exit code.
int runServe(const Options& options, QTextStream& out, QTextStream& err);

}  // namespace cli
