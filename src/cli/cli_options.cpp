/*
 * Turns the tool's command line into Options or into a result that stops the run. Global -h, -v
 * and --ports are read before the command word. After that, a QCommandLineParser built for that
 * one command parses the rest. Malformed or conflicting input stops at once as a usage error, with
 * a hint to the right help. A value outside its range is only held as the first refusal, and the
 * parse ends with kRefusedEntry once every check has run. parseListen and stationList turn the
 * --listen and --station texts into a host and port or a station list; moduleBauds lists the bauds
 * a module runs at.
 */
#include "cli/cli_options.h"

#include "engine/modbus_request.h"

#include "cli/exit_codes.h"
#include "common/platform.h"

#include <QCommandLineParser>
#include <QDate>
#include <QRegularExpression>
#include <algorithm>

namespace cli {

namespace {

// One command: its word on the line and the summary shared by the general help and the command's
// own help.
struct CommandInfo {
    Command command;
    const char* word;
    const char* summary;
};

// The order here is the order of the help's command list; the lookup in parseCommandLine matches
// the word exactly, case included.
const CommandInfo kCommands[] = {
    {Command::Ports, "ports", "List every COMn the tool would use, the device behind it and its state."},
    {Command::Search, "search", "Find the module: every listed port at 9600, then 19200 (then 4800, 38400, 57600), station 0; a gateway's port: unit 0, then units 1-247."},
    {Command::Scan, "scan", "List every module on one line: each station asked for registers 4 and 5 in turn."},
    {Command::Read, "read", "Read registers once or by polling and print them as channel values."},
    {Command::Write, "write", "Write one register (function 6) or several (function 16)."},
    {Command::Readdress, "readdress", "Give the module a new station and baud, then check it answers there."},
    {Command::Test, "test", "Production test of one module: find, re-address, sample, judge; PASS 0, FAIL 7; a module commissioned before: 11 unless --retest."},
    {Command::History, "history", "Every production test in a record, newest first; by serial number, day or station."},
    {Command::Serve, "serve", "The record's day as a page for a browser, and as JSON; read-only (not in the Windows build)."},
};

// Appended both to the general help and to each command's --help text.
const char kExitCodesHelp[] =
    "Exit codes:\n"
    "  0  done\n"
    "  1  usage error; test: a plan, record, report folder, operator or serial number refused\n"
    "     (the module untouched); history: a record missing or unreadable\n"
    "  2  no answer (time-out, module not found)\n"
    "  3  check-code error (also: only damaged bytes came back, a wrong baud?)\n"
    "  4  exception answer (code printed)\n"
    "  5  port not found, not permitted or busy (serve: its listening port taken)\n"
    "  6  a refused value (nothing sent)\n"
    "  7  production test failed\n"
    "  8  production test: a verdict (PASS or FAIL) the record or the reports could not keep\n"
    "  9  standard output could not be written (disk full, its reader gone): stopped at once\n"
    "  10 a MODBUS TCP gateway answered for the module (0A: no path to it, 0B: it did not answer)\n"
    "  11 production test: the module was commissioned before (it answers at a station or baud\n"
    "     other than 1 / 9600) and --retest was not given: untouched, nothing kept\n"
    "  130, 143  stopped by SIGINT (Ctrl+C), SIGTERM, after its closing line\n";

// Pads each command word to 11 columns so the summaries line up; %2 is filled from the platform's
// port help.
QString usageHelp(const QString& version) {
    QString text = QStringLiteral(
                       "tarveno-cli %1: the TARVENO module over MODBUS RTU, for scripts.\n\n"
                       "Usage: tarveno-cli %2 <command> [options]\n\n"
                       "Commands:\n")
                       .arg(version, QString::fromLatin1(platform::kPortHelp.cliUsagePorts));
    for (const auto& c : kCommands)
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(c.word).leftJustified(11)).arg(QString::fromLatin1(c.summary));
    text += QStringLiteral("\nGlobal options:\n") + QString::fromLatin1(platform::kPortHelp.cliPortsGlobal) +
            QStringLiteral(
        "  -h, --help              this help; 'tarveno-cli <command> --help' for a command\n"
        "  -v, --version           the version\n\n"
        "Data goes to standard output, messages to standard error.\n\n");
    return text + QString::fromLatin1(kExitCodesHelp);
}

// A result that ends the run: stop set, the exit code, and the message meant for standard error;
// out stays empty.
Parsed stopWith(int code, const QString& err) {
    Parsed p;
    p.stop = true;
    p.exitCode = code;
    p.err = err;
    return p;
}

// Every usage error exits with kUsage and points to the general help, or to the command's own help
// once the command word is known.
Parsed usageError(const QString& problem, const QString& command) {
    const QString hint = command.isEmpty() ? QStringLiteral("tarveno-cli --help")
                                           : QStringLiteral("tarveno-cli %1 --help").arg(command);
    return stopWith(kUsage, QStringLiteral("tarveno-cli: %1\n请运行 '%2' 查看用法。\n").arg(problem, hint));
}

// A whole decimal number within [low, high], or the message that refuses it (nothing is sent).
std::optional<QString> wholeNumber(const QString& option, const QString& text, long long low, long long high,
                                   long long& value) {
    // An optional sign and at most 12 digits, so toLongLong cannot overflow before the range
    // check. Spaces around the number are trimmed, but the message quotes the text as given.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,12}$"));
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return QStringLiteral("--%1 不是有效的整数：“%2”，数据未发送！").arg(option, text);
    value = t.toLongLong();
    if (value < low || value > high)
        return QStringLiteral("--%1 超出范围（%2～%3）：%4，数据未发送！").arg(option).arg(low).arg(high).arg(text);
    return std::nullopt;
}

// Help text is read as UTF-8, while option and value names are read as Latin-1.
QCommandLineOption valueOption(const char* name, const char* help, const char* valueName) {
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(help), QString::fromLatin1(valueName));
}

}  // namespace

// Ascending; the one list behind the checks of --baud and --to-baud.
const std::vector<int>& moduleBauds() {
    static const std::vector<int> bauds{4800, 9600, 19200, 38400, 57600};
    return bauds;
}

// Returns stop with out set for help or version, stop with err and an exit code for a refusal, or
// the filled options with stop unset.
Parsed parseCommandLine(const QStringList& arguments, const QString& version) {
    // Global options stand before the command word; the command's parser also takes --ports.
    std::optional<QString> portsMapping;
    // arguments[0] is the program; the global options end at the first word that does not start
    // with a dash.
    int i = 1;
    for (; i < arguments.size(); ++i) {
        const QString a = arguments[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            Parsed p;
            p.stop = true;
            p.out = usageHelp(version);
            return p;
        }
        if (a == QLatin1String("-v") || a == QLatin1String("--version")) {
            Parsed p;
            p.stop = true;
            p.out = QStringLiteral("tarveno-cli %1\n").arg(version);
            return p;
        }
        if (a == QLatin1String("--ports")) {
            // --ports as the last argument has no value to take, which is a usage error.
            if (i + 1 >= arguments.size()) return usageError(QStringLiteral("--ports 缺少值"), {});
            portsMapping = arguments[++i];
            continue;
        }
        if (a.startsWith(QLatin1String("--ports="))) {
            // Skips the eight characters of "--ports="; an empty value after it is kept as given.
            portsMapping = a.mid(8);
            continue;
        }
        // Any other dash word before the command is unknown at this point, even one a command
        // takes, such as --port.
        if (a.startsWith(QLatin1Char('-'))) return usageError(QStringLiteral("未知选项 '%1'").arg(a), {});
        break;
    }
    // Only global options and no command word is a usage error.
    if (i >= arguments.size()) return usageError(QStringLiteral("缺少命令"), {});

    const QString word = arguments[i];
    const auto info = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const CommandInfo& c) { return word == QLatin1String(c.word); });
    // An unknown command word gets the general help as its hint, since no command is known yet.
    if (info == std::end(kCommands)) return usageError(QStringLiteral("未知命令 '%1'").arg(word), {});

    // A parser for this command alone. Every option is built below, but only the command's own are
    // added, so any other option is reported as unknown.
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(info->summary));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help."));
    const auto ports = valueOption("ports", platform::kPortHelp.cliPortsCommand, "map");
    const auto port = valueOption("port",
                                  "The port: COMn (through the mapping), a device path, tcp://HOST:PORT (a serial device "
                                  "server) or modbus-tcp://HOST[:PORT] (a MODBUS TCP gateway, port 502 when left out; the "
                                  "station is its unit id and --baud is the gateway's own setting).",
                                  "P");
    const auto baud = valueOption("baud", "The PC's baud rate (default 9600).", "B");
    const auto station = valueOption("station", "The module's station, 0..247, or a list polled in turn: 1,2,5 or 1-4,7 (default 1).", "S");
    const auto address = valueOption("address", "The first register (default 0).", "A");
    const auto count = valueOption("count", "How many registers, 1..125 (default 14): the 14 channels, or as many registers as one answer carries.", "N");
    const auto polls = valueOption("polls", "Read N times (default 1).", "N");
    const QCommandLineOption foreverOption(QStringLiteral("forever"), QStringLiteral("Read until Ctrl+C."));
    const auto interval = valueOption("interval", "Milliseconds from one poll to the next, 1..65535 (default 200).", "MS");
    const auto format = valueOption("format", "text, csv (RFC 4180, one header line) or json (JSON Lines).", "F");
    // readdress moves one module: a list would give several modules one station.
    const auto readdressStation = valueOption(
        "station", "The module's station now, 0..247 (default 0: the one module on the line answers there).", "S");
    const QCommandLineOption raw(QStringLiteral("raw"), QStringLiteral("Also print the frames in hex."));
    const QCommandLineOption strict(QStringLiteral("strict"),
                                    QStringLiteral("Exit with the worst failure's code even when some polls were answered."));
    const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("Go on and list every port with a module."));
    const auto words = valueOption("words", "Hex words, one separator between them: 0001\\2580 (at most 8).", "W");
    const auto values = valueOption("values", "Decimal values: 1,9600 (at most 8; -32768..65535).", "V");
    const auto toStation = valueOption("to-station", "The module's new station, 1..247.", "S");
    const auto toBaud = valueOption("to-baud", "The module's new baud: 4800, 9600, 19200, 38400 or 57600.", "B");
    const auto timeout = valueOption("timeout", "Milliseconds to wait for each answer, 1..60000 (default 2000).", "MS");
    const auto retries = valueOption("retries", "Further tries after a time-out or a damaged answer, 0..10 (default 0).", "N");
    const auto from = valueOption("from", "The first station scanned (default 1).", "S");
    const auto to = valueOption("to", "The last station scanned (default 247).", "S");
    const QCommandLineOption allBauds(QStringLiteral("all-bauds"), QStringLiteral("Scan at 4800, 9600, 19200, 38400 and 57600 in turn."));
    const auto plan = valueOption("plan", "The test plan (JSON).", "FILE");
    const auto record = valueOption("record", "The record: an SQLite file or postgresql://... (test: default the plan's "
                                    "\"record\", else record.sqlite in the report folder).", "R");
    const auto reportDir = valueOption("report-dir", "Where reports go (default: \"TARVENO 生产测试\" in the user's "
                                       "documents folder, as in the window).", "D");
    const auto serialNumber = valueOption("serial", "The module's serial number (test); only this module's tests (history).", "SN");
    const auto operatorName = valueOption("operator", "Who tests (default: $USER).", "NAME");
    const auto retest = valueOption("retest",
                                    "A module commissioned before (station or baud not 1 / 9600): keep (tested at its "
                                    "station and baud, no new address written) or renew (given the next station and the "
                                    "plan's baud, as a new module). Without it such a module is left untouched (exit 11). "
                                    "A new module is always given the next station.",
                                    "keep|renew");
    const auto day = valueOption("day", "Only the tests started on this day.", "YYYY-MM-DD");
    // Three options are named station and two are named format. Only one of each is added for any
    // command, so their help text and ranges differ by command.
    const auto historyStation = valueOption("station", "Only the modules given this station.", "N");
    const auto historyFormat = valueOption("format", "csv (default, RFC 4180, one header line) or json (JSON Lines).", "F");
    const auto serveReports = valueOption("report-dir", "The folder the benches write their reports to: the page links them.", "D");
    const auto listen = valueOption("listen", "Where the page listens (default 127.0.0.1:8080; port 0: any free port).", "HOST:PORT");

    // Help and --ports are accepted by every command.
    parser.addOption(help);
    parser.addOption(ports);
    switch (info->command) {
        case Command::Ports: break;
        case Command::Search: parser.addOption(all); break;
        case Command::Read:
            parser.addOptions({port, baud, station, address, count, polls, foreverOption, interval, format, raw, strict,
                               timeout, retries});
            break;
        case Command::Write: parser.addOptions({port, baud, station, address, words, values, raw, timeout, retries}); break;
        case Command::Readdress:
            parser.addOptions({port, baud, readdressStation, toStation, toBaud, raw, timeout, retries});
            break;
        case Command::Scan: parser.addOptions({port, baud, allBauds, from, to, timeout, retries, format}); break;
        case Command::Test: parser.addOptions({plan, port, record, reportDir, serialNumber, operatorName, retest}); break;
        case Command::History: parser.addOptions({record, serialNumber, day, historyStation, historyFormat}); break;
        case Command::Serve: parser.addOptions({record, serveReports, listen}); break;
        case Command::None: break;
    }

    // The parser reads its first entry as the program name, so arguments[0] is put back before the
    // words that follow the command.
    QStringList rest{arguments[0]};
    rest += arguments.mid(i + 1);
    if (!parser.parse(rest)) {
        // The parser's own words are English; the tool speaks Chinese.
        if (!parser.unknownOptionNames().isEmpty())
            return usageError(QStringLiteral("未知选项 '%1'").arg(parser.unknownOptionNames().first()), word);
        return usageError(QStringLiteral("选项有误：%1").arg(parser.errorText()), word);
    }
    // Once the line parses, --help after the command wins over every other option, valid or not.
    if (parser.isSet(help)) {
        Parsed p;
        p.stop = true;
        // Puts the command word before [options] in the parser's usage line, then appends the exit
        // codes.
        p.out = parser.helpText().replace(QStringLiteral("[options]"),
                                          QStringLiteral("%1 [options]").arg(word)) +
                QStringLiteral("\n") + QString::fromLatin1(kExitCodesHelp);
        return p;
    }
    // No command takes positional arguments: the first one left over is named in the usage error.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("多余的参数 '%1'").arg(parser.positionalArguments().first()), word);

    Parsed p;
    Options& o = p.options;
    o.command = info->command;
    // A --ports given after the command word wins over one given before it.
    o.portsMapping = parser.isSet(ports) ? std::optional<QString>(parser.value(ports)) : portsMapping;

    const auto needs = [&](const QCommandLineOption& option) { return parser.isSet(option); };
    // Names the absent option in a usage error.
    const auto missing = [&](const char* name) {
        return usageError(QStringLiteral("缺少 --%1").arg(QString::fromLatin1(name)), word);
    };
    // An unset option leaves its field as it was. A set option must be a whole number in [low,
    // high], or its refusal is returned and the field is left unchanged.
    const auto number = [&](const QCommandLineOption& option, long long low, long long high,
                            int& into) -> std::optional<QString> {
        if (!parser.isSet(option)) return std::nullopt;
        long long v = 0;
        if (auto refused = wholeNumber(option.names().first(), parser.value(option), low, high, v)) return refused;
        into = static_cast<int>(v);
        return std::nullopt;
    };

    // Parses --station as a list through stationList, and the first station also fills o.station.
    // An unset option leaves both as they were.
    const auto stations = [&](int low) -> std::optional<QString> {
        if (!parser.isSet(station)) return std::nullopt;
        QString why;
        const auto list = stationList(parser.value(station), low, &why);
        if (!list) return why;
        o.stations = *list;
        o.station = list->front();
        return std::nullopt;
    };
    if (o.command == Command::Read || o.command == Command::Write || o.command == Command::Readdress ||
        o.command == Command::Test || o.command == Command::Scan) {
        // These five commands all need a non-blank --port, test included, although test takes no
        // --baud.
        if (!needs(port)) return missing("port");
        o.port = parser.value(port).trimmed();
        if (o.port.isEmpty()) return usageError(QStringLiteral("--port 为空：请给出 COMn、设备路径或 tcp://主机:端口"), word);
    }
    // Checked in the order they are written, so the first refused value is the one named.
    std::optional<QString> refused;
    // check keeps only the first refusal, so later refusals are dropped. Usage errors still return
    // at once, which means a later usage error wins over an earlier refused value.
    const auto check = [&](std::optional<QString> r) {
        if (!refused && r) refused = r;
    };
    // Only the commands on one port take --baud; asking the parser for it elsewhere warns.
    if (o.command == Command::Read || o.command == Command::Write || o.command == Command::Readdress ||
        o.command == Command::Scan) {
        // --baud is first a whole number from 50 to 4000000, then one of moduleBauds(). The second
        // test runs on o.baud whether or not --baud was given, and only when nothing was refused
        // before it.
        check(number(baud, 50, 4000000, o.baud));
        // Only a baud the module can run at: any other ends in check-code errors, not answers.
        const auto& bauds = moduleBauds();
        if (!refused && std::find(bauds.begin(), bauds.end(), o.baud) == bauds.end())
            check(QStringLiteral("--baud 必须是4800、9600、19200、38400或57600，数据未发送！"));
        // Kept apart so that a given --timeout can be told from the default one.
        o.timeoutGiven = parser.isSet(timeout);
        check(number(timeout, 1, 60000, o.timeoutMs));
        check(number(retries, 0, 10, o.retries));
    }
    switch (o.command) {
        case Command::Search: o.all = parser.isSet(all); break;
        case Command::Read: {
            // read and write accept station 0 as well, since low is 0.
            check(stations(0));
            check(number(address, 0, 65535, o.address));
            check(number(count, 1, ModbusRequest::kMostReadRegisters, o.count));
            // --polls and --forever together are a usage error, found before either value is
            // checked.
            if (parser.isSet(polls) && parser.isSet(foreverOption))
                return usageError(QStringLiteral("--polls 与 --forever 只能选一个"), word);
            check(number(polls, 1, 1000000000, o.polls));
            o.untilStopped = parser.isSet(foreverOption);
            check(number(interval, 1, 65535, o.intervalMs));
            // The format is compared after trimming and lowering, so " CSV" is taken as csv.
            if (parser.isSet(format)) {
                const QString f = parser.value(format).trimmed().toLower();
                if (f == QLatin1String("text")) o.format = Format::Text;
                else if (f == QLatin1String("csv")) o.format = Format::Csv;
                else if (f == QLatin1String("json")) o.format = Format::Json;
                else return usageError(QStringLiteral("--format 只能是 text、csv 或 json"), word);
            }
            o.raw = parser.isSet(raw);
            o.strict = parser.isSet(strict);
            break;
        }
        case Command::Write: {
            check(stations(0));
            check(number(address, 0, 65535, o.address));
            // Exactly one of --words and --values: both or neither is a usage error.
            if (parser.isSet(words) == parser.isSet(values))
                return usageError(QStringLiteral("请给出 --words 或 --values 之一"), word);
            o.raw = parser.isSet(raw);
            // After a refused station or address the data is not parsed, so that earlier refusal
            // is the one named.
            if (refused) break;
            if (parser.isSet(words)) {
                // Four hex digits, then one separator of any kind, as the window's data entry.
                const QString text = parser.value(words).trimmed();
                static const QRegularExpression hexWord(QStringLiteral("^[0-9A-Fa-f]{4}$"));
                // Steps five characters at a time: four hex digits, then any one separator, which
                // is skipped. "0001\2580" gives 0x0001 and 0x2580. A refusal names the word by its
                // position, counting from 1.
                for (int at = 0; at < text.size(); at += 5) {
                    const QString w = text.mid(at, 4);
                    if (!hexWord.match(w).hasMatch()) {
                        refused = QStringLiteral("--words 第%1个字“%2”不是4位十六进制数（格式：0000\\1111），数据未发送！")
                                      .arg(o.words.size() + 1)
                                      .arg(w);
                        break;
                    }
                    o.words.push_back(w.toInt(nullptr, 16));
                }
            } else {
                // Comma-separated decimals, each trimmed and checked alone; the first bad one
                // stops the loop.
                for (const QString& v : parser.value(values).split(QLatin1Char(','))) {
                    long long n = 0;
                    if (auto r = wholeNumber(QStringLiteral("values"), v, -32768, 65535, n)) {
                        refused = r;
                        break;
                    }
                    // A negative value is kept as its 16-bit two's complement: -1 becomes 65535
                    // and -32768 becomes 32768.
                    o.words.push_back(static_cast<int>(n & 0xFFFF));
                }
            }
            // A write carries 1 to 8 words; none or more than 8 is refused.
            if (!refused && (o.words.empty() || o.words.size() > 8))
                refused = QStringLiteral("写入的个数必须是1～8个，数据未发送！");
            break;
        }
        case Command::Readdress: {
            // One module at a time: a list would give several modules one address.
            o.stationGiven = parser.isSet(readdressStation);
            // 0 unless --station is given, so the default is station 0.
            o.station = 0;
            check(number(readdressStation, 0, 247, o.station));
            // The station list holds just this one station.
            o.stations = {o.station};
            // --to-station and --to-baud are both required. Leaving one out is a usage error,
            // while a bad value in either is a refusal.
            if (!needs(toStation)) return missing("to-station");
            if (!needs(toBaud)) return missing("to-baud");
            long long v = 0;
            // Uses its own message, not wholeNumber's, for a malformed or out-of-range new
            // station.
            if (auto r = wholeNumber(QStringLiteral("to-station"), parser.value(toStation), 1, 247, v))
                check(QStringLiteral("模块站号必须是1～247之间的整数，数据未发送！"));
            else
                o.toStation = static_cast<int>(v);
            const QString b = parser.value(toBaud).trimmed();
            const auto& list = moduleBauds();
            bool ok = false;
            const int bv = b.toInt(&ok);
            // No separate range check: the trimmed text must convert to one of moduleBauds()
            // exactly.
            if (!ok || std::find(list.begin(), list.end(), bv) == list.end())
                check(QStringLiteral("模块波特率必须是4800、9600、19200、38400或57600，数据未发送！"));
            else
                o.toBaud = bv;
            o.raw = parser.isSet(raw);
            break;
        }
        case Command::Scan:
            check(number(from, 1, 247, o.scanFrom));
            check(number(to, 1, 247, o.scanTo));
            // --from above --to is refused only when both passed their own checks; equal values
            // scan a single station.
            if (!refused && o.scanFrom > o.scanTo)
                check(QStringLiteral("--from 不能大于 --to，数据未发送！"));
            o.allBauds = parser.isSet(allBauds);
            // --baud was already checked above, yet giving it together with --all-bauds still
            // returns a usage error.
            if (o.allBauds && parser.isSet(baud)) return usageError(QStringLiteral("--baud 与 --all-bauds 只能选一个"), word);
            if (parser.isSet(format)) {
                const QString f = parser.value(format).trimmed().toLower();
                if (f == QLatin1String("text")) o.format = Format::Text;
                else if (f == QLatin1String("csv")) o.format = Format::Csv;
                else if (f == QLatin1String("json")) o.format = Format::Json;
                else return usageError(QStringLiteral("--format 只能是 text、csv 或 json"), word);
            }
            break;
        case Command::Test:
            // Test needs --plan. Record, report folder, serial number and operator are read as
            // given, and each is empty when its option is not set.
            if (!needs(plan)) return missing("plan");
            o.plan = parser.value(plan);
            o.record = parser.value(record);
            o.reportDir = parser.value(reportDir);
            o.serialNumber = parser.value(serialNumber).trimmed();
            o.operatorName = parser.value(operatorName).trimmed();
            if (parser.isSet(retest)) {
                // Trimmed and lowered, so only keep or renew pass, in any case.
                o.retest = parser.value(retest).trimmed().toLower();
                if (o.retest != QLatin1String("keep") && o.retest != QLatin1String("renew"))
                    return usageError(QStringLiteral("--retest 只能是 keep（保留站号）或 renew（重新分配站号）"), word);
            }
            break;
        case Command::History: {
            // History needs --record.
            if (!needs(record)) return missing("record");
            o.record = parser.value(record);
            o.serialNumber = parser.value(serialNumber).trimmed();
            if (parser.isSet(day)) {
                o.day = parser.value(day).trimmed();
                // --day must be a real calendar day written in ISO form, or it is a usage error.
                if (!QDate::fromString(o.day, Qt::ISODate).isValid())
                    return usageError(QStringLiteral("--day 必须是 YYYY-MM-DD 格式的日期"), word);
            }
            // Nothing is sent by a history: a bad filter is a usage error, as a bad --day is.
            if (parser.isSet(historyStation)) {
                long long v = 0;
                // A malformed or out-of-range station filter exits with kUsage, not as a refused
                // value.
                if (wholeNumber(QStringLiteral("station"), parser.value(historyStation), 1, 247, v))
                    return usageError(QStringLiteral("--station 必须是 1～247 之间的整数：“%1”").arg(parser.value(historyStation)), word);
                o.historyStation = static_cast<int>(v);
            }
            // History defaults to CSV whatever Options holds, and text is not accepted here.
            o.format = Format::Csv;
            if (parser.isSet(historyFormat)) {
                const QString f = parser.value(historyFormat).trimmed().toLower();
                if (f == QLatin1String("csv")) o.format = Format::Csv;
                else if (f == QLatin1String("json")) o.format = Format::Json;
                else return usageError(QStringLiteral("--format 只能是 csv 或 json"), word);
            }
            break;
        }
        case Command::Serve: {
            if (!needs(record)) return missing("record");
            o.record = parser.value(record);
            o.reportDir = parser.value(serveReports);
            if (parser.isSet(listen)) {
                QString why;
                // A bad --listen is a usage error carrying parseListen's own message.
                if (!parseListen(parser.value(listen), &o.listenHost, &o.listenPort, &why))
                    return usageError(why, word);
            }
            break;
        }
        default: break;
    }
    // Reached only after every check has run: the first refused value ends the run with
    // kRefusedEntry and no usage hint.
    if (refused) return stopWith(kRefusedEntry, QStringLiteral("tarveno-cli: %1\n").arg(*refused));
    return p;
}

// Returns false with why set when the text is refused; host and port are written only on success.
bool parseListen(const QString& text, QString* host, int* port, QString* why) {
    const QString t = text.trimmed();
    const auto refuse = [&] {
        *why = QStringLiteral("--listen 应写成 主机:端口，例如 127.0.0.1:8080 或 [::1]:8080：“%1”").arg(text);
        return false;
    };
    QString hostPart, portPart;
    // Bracketed form: "[::1]:8080" gives host "::1" and port "8080". The closing bracket must be
    // followed at once by a colon.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0 || t.mid(close + 1, 1) != QLatin1String(":")) return refuse();
        hostPart = t.mid(1, close - 1);
        portPart = t.mid(close + 2);
    } else {
        // The last colon splits "localhost:8080" into host and port; "::1:8080" is refused by the
        // check below.
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) return refuse();
        hostPart = t.left(colon);
        portPart = t.mid(colon + 1);
        // An IPv6 address goes in brackets, so its colons are not taken for the port's.
        if (hostPart.contains(QLatin1Char(':'))) return refuse();
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // The port is one to five digits and at most 65535, and 0 passes. An empty host, as in ":8080"
    // or "[]:80", is refused.
    if (hostPart.isEmpty() || !digits.match(portPart).hasMatch() || portPart.toInt() > 65535) return refuse();
    *host = hostPart;
    *port = portPart.toInt();
    return true;
}

// The whole text is refused on its first bad part, and why (when not null) names that part.
// Duplicates and order are kept as written, so "3,1-2,3" gives 3, 1, 2, 3.
std::optional<std::vector<int>> stationList(const QString& text, int low, QString* why) {
    std::vector<int> list;
    const auto refuse = [&](const QString& part) -> std::optional<std::vector<int>> {
        if (why)
            *why = QStringLiteral("--station 的“%1”不是%2～247之间的站号（格式：1,2,5 或 1-4,7），数据未发送！")
                       .arg(part)
                       .arg(low);
        return std::nullopt;
    };
    // Each end is trimmed and must be a whole number from low to 247.
    const auto one = [&](const QString& t, int& into) {
        bool ok = false;
        into = t.trimmed().toInt(&ok);
        return ok && into >= low && into <= 247;
    };
    for (const QString& part : text.split(QLatin1Char(','))) {
        // A part is one station or a range a-b with a ≤ b. "1-4" adds 1, 2, 3 and 4, while "4-1"
        // is refused. A leading minus splits into an empty end and is refused.
        const QStringList ends = part.split(QLatin1Char('-'));
        int a = 0, b = 0;
        if (ends.size() == 1 && one(ends[0], a)) {
            list.push_back(a);
        } else if (ends.size() == 2 && one(ends[0], a) && one(ends[1], b) && a <= b) {
            for (int s = a; s <= b; ++s) list.push_back(s);
        } else {
            return refuse(part);
        }
    }
    if (list.empty()) return refuse(text);
    return list;
}

}  // namespace cli
