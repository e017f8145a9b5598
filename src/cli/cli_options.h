#pragma once
// The command line of tarveno-cli: global options, a command word, the command's own options.
// Parsing checks every value before anything touches a port, so a refused value never sends.
#include "frames/scan_timing.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace cli {

enum class Command { None, Ports, Search, Scan, Read, Write, Readdress, Test, History, Serve };
enum class Format { Text, Csv, Json };

struct Options {
    Command command = Command::None;
    std::optional<QString> portsMapping;  // --ports COM3=/dev/ttyUSB0,...
    QString port;                         // --port COMn or a device path
    int baud = 9600;
    int station = 1;                 // the first of `stations`
    std::vector<int> stations{1};    // --station 1,2,5 or 1-4,7: polled in turn
    bool stationGiven = false;       // readdress: --station was given
    int address = 0;
    int count = 14;
    int polls = 1;
    int timeoutMs = 2000;  // --timeout: the response time-out of every request
    int retries = 0;       // --retries: further tries after a time-out or a damaged answer
    bool untilStopped = false;  // --forever
    int intervalMs = 200;
    Format format = Format::Text;
    bool raw = false;
    bool strict = false;
    bool all = false;                     // search --all
    std::vector<int> words;               // write: the register values, in order
    int toStation = 0;                    // readdress
    int scanFrom = 1, scanTo = 247;       // scan
    bool allBauds = false;                // scan --all-bauds
    bool timeoutGiven = false;
    int toBaud = 0;
    QString plan, record, reportDir;      // test
    QString serialNumber, operatorName;   // test; history: --serial
    QString retest;                       // test: "keep" or "renew" for a module commissioned before; empty: refuse it
    QString day;                          // history: YYYY-MM-DD, empty for every day
    int historyStation = 0;               // history: 0 for every station
    QString listenHost = QStringLiteral("127.0.0.1");  // serve --listen HOST:PORT
    int listenPort = 8080;                             // 0: any free port
};

// What parsing decided: run, or stop at once with text for standard output or standard error
// and an exit code.
struct Parsed {
    Options options;
    bool stop = false;
    int exitCode = 0;
    QString out;  // help or version, for standard output
    QString err;  // what is wrong, for standard error
};

Parsed parseCommandLine(const QStringList& arguments, const QString& version);

// "1,2,5" or "1-4,7" as stations in order; nullopt with the reason when a part is not a
// station from `low` to 247.
std::optional<std::vector<int>> stationList(const QString& text, int low, QString* why);

// "HOST:PORT" or "[IPv6]:PORT" as serve --listen takes it; false with the reason.
bool parseListen(const QString& text, QString* host, int* port, QString* why);

// How long a scan waits for each station at a baud (the window's bus view waits the same).
using frames::scanTimeoutMs;

// The baud rates the module and the window's lists know.
const std::vector<int>& moduleBauds();

}  // namespace cli
