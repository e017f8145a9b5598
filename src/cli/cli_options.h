#pragma once
// The command line of tarveno-cli: global options, a command word, the command's own options.
// Parsing checks every value before anything touches a port, so a refused value never sends.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace cli {

enum class Command { None, Ports, Search, Read, Write, Readdress, Test, History };
enum class Format { Text, Csv, Json };

struct Options {
    Command command = Command::None;
    std::optional<QString> portsMapping;  // --ports COM3=/dev/ttyUSB0,...
    QString port;                         // --port COMn or a device path
    int baud = 9600;
    int station = 1;
    int address = 0;
    int count = 14;
    int polls = 1;
    bool untilStopped = false;  // --forever
    int intervalMs = 200;
    Format format = Format::Text;
    bool raw = false;
    bool strict = false;
    bool all = false;                     // search --all
    std::vector<int> words;               // write: the register values, in order
    int toStation = 0;                    // readdress
    int toBaud = 0;
    QString plan, record, reportDir;      // test
    QString serialNumber, operatorName;   // test; history: --serial
    QString day;                          // history: YYYY-MM-DD, empty for every day
    int historyStation = 0;               // history: 0 for every station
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

// The baud rates the module and the window's lists know.
const std::vector<int>& moduleBauds();

}  // namespace cli
