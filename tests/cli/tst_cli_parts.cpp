// tarveno-cli's options, output lines and exit codes, without a port.
#include "cli/cli_options.h"
#include "cli/poll_tally.h"
#include "cli/read_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace cli;

// Each *_data slot fills a row table that QtTest runs through its namesake slot once per row;
// every check calls the parser, formatters or PollTally directly and opens no serial line.
class CliPartsTest : public QObject {
    Q_OBJECT
private slots:
    void refusedOrWrong_data();
    void refusedOrWrong();
    void stationLists_data();
    void stationLists();
    void scanWaitsAsLongAsAnAnswerTakes();
    void readOptions();
    void writeValues_data();
    void writeValues();
    void csvAndJson();
    void scanLines_data();
    void scanLines();
    void helpSaysWhatIsTaken();
    void isoTimeHasOffset();
    void tally_data();
    void tally();
    void serveListen_data();
    void serveListen();
};

namespace {
// The program name is prepended as the first argument, and "9.9" is passed as the version, which
// is why readOptions expects --version to print "tarveno-cli 9.9".
Parsed parse(const QStringList& args) { return parseCommandLine(QStringList{"tarveno-cli"} + args, "9.9"); }
}  // namespace

// Each row gives arguments that must be refused, the exit code expected and a fragment the error
// must contain; the rows use 1 for usage errors (missing or unknown command or option, clashing
// options, bad format) and 6 for a value outside its accepted range.
void CliPartsTest::refusedOrWrong_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("no command") << QStringList{} << 1 << "缺少命令";
    QTest::newRow("unknown command") << QStringList{"poll"} << 1 << "未知命令 'poll'";
    // Only the option's name is matched here; the "--bogus" row below pins the surrounding Chinese
    // wording.
    QTest::newRow("unknown option") << QStringList{"read", "--port", "COM3", "--colour"} << 1 << "colour";
    QTest::newRow("read without port") << QStringList{"read"} << 1 << "缺少 --port";
    QTest::newRow("polls and forever") << QStringList{"read", "--port", "COM3", "--polls", "3", "--forever"} << 1
                                       << "--polls 与 --forever";
    QTest::newRow("bad format") << QStringList{"read", "--port", "COM3", "--format", "xml"} << 1 << "--format";
    // 300 is above the 247 ceiling quoted in the message; "12abc" below shows trailing letters are
    // refused rather than read as 12.
    QTest::newRow("station 300") << QStringList{"read", "--port", "COM3", "--station", "300"} << 6
                                 << "--station 的“300”不是0～247之间的站号";
    QTest::newRow("station 12abc") << QStringList{"read", "--port", "COM3", "--station", "12abc"} << 6
                                   << "--station 的“12abc”不是0～247之间的站号";
    // In "1,,5" the empty item between the commas is what the message quotes, not the whole list.
    QTest::newRow("station list with a gap") << QStringList{"read", "--port", "COM3", "--station", "1,,5"} << 6
                                             << "--station 的“”不是0～247之间的站号";
    // A range whose start exceeds its end is refused whole and quoted as written.
    QTest::newRow("station range backwards") << QStringList{"read", "--port", "COM3", "--station", "5-2"} << 6
                                             << "--station 的“5-2”不是0～247之间的站号";
    // readdress works on one module, so a station list that read would take is refused here with a
    // range code.
    QTest::newRow("readdress to a list") << QStringList{"readdress", "--port", "COM3", "--station", "1,2", "--to-station", "3", "--to-baud", "9600"}
                                         << 6 << "--station";
    // 12345 is none of the five rates the message lists.
    QTest::newRow("baud the module cannot take") << QStringList{"read", "--port", "COM3", "--baud", "12345"} << 6
                                                 << "--baud 必须是4800、9600、19200、38400或57600";
    QTest::newRow("unknown option, in Chinese") << QStringList{"read", "--port", "COM3", "--bogus"} << 1
                                                << "未知选项 'bogus'";
    QTest::newRow("scan from past to") << QStringList{"scan", "--port", "COM3", "--from", "9", "--to", "3"} << 6
                                       << "--from 不能大于 --to";
    // 126 and 0 lie on either side of the accepted --count range.
    QTest::newRow("count 126") << QStringList{"read", "--port", "COM3", "--count", "126"} << 6 << "--count 超出范围";
    QTest::newRow("count 0") << QStringList{"read", "--port", "COM3", "--count", "0"} << 6 << "--count 超出范围";
    QTest::newRow("interval 0") << QStringList{"read", "--port", "COM3", "--interval", "0"} << 6 << "--interval";
    // 65536 is one past the largest 16-bit address, as the message's 0 to 65535 says.
    QTest::newRow("write address 65536") << QStringList{"write", "--port", "COM3", "--address", "65536", "--values", "1"}
                                         << 6 << "--address 超出范围（0～65535）";
    // --words and --values are alternatives, so giving both is a usage error with code 1, not a
    // range error.
    QTest::newRow("write both") << QStringList{"write", "--port", "COM3", "--address", "4", "--values", "1", "--words", "0001"}
                                << 1 << "--words 或 --values";
    // Nine values exceed the 1 to 8 that the message allows.
    QTest::newRow("write 9 values") << QStringList{"write", "--port", "COM3", "--address", "0", "--values", "1,2,3,4,5,6,7,8,9"}
                                    << 6 << "1～8个";
    // The words are split at the backslash; the second, "25G0", holds a non-hex character and is
    // named by its position.
    QTest::newRow("write bad word") << QStringList{"write", "--port", "COM3", "--address", "0", "--words", "0001\\25G0"}
                                    << 6 << "第2个字“25G0”";
    // 70000 fits neither a signed nor an unsigned 16-bit word, while writeValues shows -1 accepted
    // and stored as 0xFFFF.
    QTest::newRow("write value 70000") << QStringList{"write", "--port", "COM3", "--address", "0", "--values", "70000"}
                                       << 6 << "--values 超出范围";
    // A new station must be 1 to 247, so 0, which read accepts, is refused here, as is text that
    // is not a number.
    QTest::newRow("readdress station 0") << QStringList{"readdress", "--port", "COM3", "--to-station", "0", "--to-baud", "9600"}
                                         << 6 << "模块站号必须是1～247之间的整数";
    QTest::newRow("readdress station 中文") << QStringList{"readdress", "--port", "COM3", "--to-station", "中文", "--to-baud", "9600"}
                                            << 6 << "模块站号必须是1～247之间的整数";
    QTest::newRow("readdress baud 115200") << QStringList{"readdress", "--port", "COM3", "--to-station", "5", "--to-baud", "115200"}
                                           << 6 << "模块波特率必须是";
    QTest::newRow("readdress without baud") << QStringList{"readdress", "--port", "COM3", "--to-station", "5"} << 1
                                            << "缺少 --to-baud";
    // An empty port names nothing to open: said as such, not as a port that does not exist.
    QTest::newRow("empty port") << QStringList{"read", "--port", " "} << 1 << "--port 为空";
    // A history sends nothing: every bad filter is a usage error, one code.
    QTest::newRow("history station abc") << QStringList{"history", "--record", "r.sqlite", "--station", "abc"} << 1
                                         << "--station 必须是 1～247 之间的整数";
    // Station 0 is refused as a history filter too, unlike read, which takes it.
    QTest::newRow("history station 0") << QStringList{"history", "--record", "r.sqlite", "--station", "0"} << 1
                                       << "--station 必须是 1～247 之间的整数";
    QTest::newRow("history day") << QStringList{"history", "--record", "r.sqlite", "--day", "yesterday"} << 1
                                 << "--day 必须是";
    QTest::newRow("history format") << QStringList{"history", "--record", "r.sqlite", "--format", "xml"} << 1
                                    << "--format";
    // scan refuses xml just as read does; helpSaysWhatIsTaken shows that it does take csv.
    QTest::newRow("scan format xml") << QStringList{"scan", "--port", "COM3", "--format", "xml"} << 1 << "--format";
    // Only the two ways on are taken: a mistyped one re-addresses nothing.
    QTest::newRow("test retest other") << QStringList{"test", "--plan", "p.json", "--port", "COM3", "--retest", "yes"} << 1
                                       << "--retest 只能是 keep（保留站号）或 renew（重新分配站号）";
}

// Every refused row must stop the parse with the expected code, carry the fragment in err and
// print nothing on standard output; on failure the whole err is shown.
void CliPartsTest::refusedOrWrong() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    const Parsed p = parse(args);
    QVERIFY(p.stop);
    QCOMPARE(p.exitCode, exitCode);
    QVERIFY2(p.err.contains(err), qPrintable(p.err));
    QVERIFY(p.out.isEmpty());
}

// Accepted --station forms: one number, a comma list, and inclusive ranges mixed with numbers, so
// "1-4,7" expands to 1, 2, 3, 4, 7.
void CliPartsTest::stationLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("stations");
    QTest::newRow("one") << "5" << QList<int>{5};
    QTest::newRow("list") << "1,2,5" << QList<int>{1, 2, 5};
    QTest::newRow("ranges") << "1-4,7" << QList<int>{1, 2, 3, 4, 7};
    QTest::newRow("station 0 alone") << "0" << QList<int>{0};
}

// Beyond the expanded list, options.station must equal the list's first entry.
void CliPartsTest::stationLists() {
    QFETCH(QString, text);
    QFETCH(QList<int>, stations);
    const Parsed p = parse({"read", "--port", "COM3", "--station", text});
    QVERIFY2(!p.stop, qPrintable(p.err));
    QCOMPARE(QList<int>(p.options.stations.begin(), p.options.stations.end()), stations);
    QCOMPARE(p.options.station, stations.first());
}

void CliPartsTest::scanWaitsAsLongAsAnAnswerTakes() {
    // 24 characters of 11 bits on the wire, plus 30 ms: shorter at higher bauds, never zero.
    QCOMPARE(scanTimeoutMs(9600), 58);
    // At 57600 baud the 264 bits take about 4.6 ms, and adding 30 gives 35; at 9600 baud they take
    // 27.5 ms, giving 57.5 and the 58 above.
    QCOMPARE(scanTimeoutMs(57600), 35);
    // 4800 is checked only as being longer than 9600, with no fixed value.
    QVERIFY(scanTimeoutMs(4800) > scanTimeoutMs(9600));
}

void CliPartsTest::readOptions() {
    // --ports goes before the command, and its raw text is kept in the optional portsMapping.
    Parsed p = parse({"--ports", "COM3=/dev/pts/4", "read", "--port", "COM3"});
    QVERIFY(!p.stop);
    QCOMPARE(p.options.command, Command::Read);
    QCOMPARE(p.options.portsMapping.value_or(QString()), QStringLiteral("COM3=/dev/pts/4"));
    // The defaults scripts rely on.
    QCOMPARE(p.options.baud, 9600);
    QCOMPARE(p.options.station, 1);
    QCOMPARE(p.options.address, 0);
    QCOMPARE(p.options.count, 14);
    QCOMPARE(p.options.polls, 1);
    QCOMPARE(p.options.format, Format::Text);

    // Every option here differs from its default; --forever shows up as untilStopped, and
    // --interval 1 is kept as 1 in intervalMs.
    p = parse({"read", "--port", "/dev/ttyUSB0", "--baud", "57600", "--station", "0", "--address", "300",
               "--count", "4", "--forever", "--interval", "1", "--format", "json", "--raw", "--strict"});
    QVERIFY2(!p.stop, qPrintable(p.err));
    QCOMPARE(p.options.port, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(p.options.baud, 57600);
    QCOMPARE(p.options.station, 0);
    QCOMPARE(p.options.address, 300);
    QCOMPARE(p.options.count, 4);
    QVERIFY(p.options.untilStopped);
    QCOMPARE(p.options.intervalMs, 1);
    QCOMPARE(p.options.format, Format::Json);
    QVERIFY(p.options.raw && p.options.strict);

    // A command's help stops the parse with exit 0 and goes to out; it lists --polls and an exit
    // code table whose entry 6 is a refused value.
    p = parse({"read", "--help"});
    QVERIFY(p.stop);
    QCOMPARE(p.exitCode, 0);
    QVERIFY(p.out.contains("--polls") && p.out.contains("6  a refused value"));
    // --version needs no command and answers with the version given to parseCommandLine.
    p = parse({"--version"});
    QCOMPARE(p.out, QStringLiteral("tarveno-cli 9.9\n"));
}

// Each expected list holds the 16-bit words to be sent: --words reads hex, lower case included,
// split at backslash or space, and --values reads decimal, wrapping -1 to 0xFFFF.
void CliPartsTest::writeValues_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("words");
    QTest::newRow("words 0001\\2580") << QStringList{"--words", "0001\\2580"} << QList<int>{1, 0x2580};
    QTest::newRow("words any separator") << QStringList{"--words", "FFFF 00a0"} << QList<int>{0xFFFF, 0x00A0};
    QTest::newRow("values 1,9600") << QStringList{"--values", "1,9600"} << QList<int>{1, 9600};
    QTest::newRow("values negative") << QStringList{"--values", "-1"} << QList<int>{0xFFFF};
}

// Every row writes at address 4 on COM1, and the address must come through whichever of --words or
// --values follows it.
void CliPartsTest::writeValues() {
    QFETCH(QStringList, args);
    QFETCH(QList<int>, words);
    const Parsed p = parse(QStringList{"write", "--port", "COM1", "--address", "4"} + args);
    QVERIFY2(!p.stop, qPrintable(p.err));
    QCOMPARE(QList<int>(p.options.words.begin(), p.options.words.end()), words);
    QCOMPARE(p.options.address, 4);
}

// One answer of three registers is rendered in each format: 250, -1 and -32768 read as signed
// tenths give 25.0, -0.1 and -3276.8.
void CliPartsTest::csvAndJson() {
    ReadAnswer a;
    a.time = QDateTime(QDate(2026, 12, 13), QTime(8, 15, 2, 517));
    a.station = 5;
    a.address = 2;
    a.registers = {250, -1, -32768};
    // The request and answer bytes appear only when raw output is asked for, as space-separated
    // upper-case hex.
    a.request = QByteArray::fromHex("0503000200036E4F");
    a.answer = QByteArray::fromHex("050306");
    // The CSV header has one column per register after time, station and start address, while JSON
    // has no header, so headerLine gives an empty string.
    QCOMPARE(headerLine(Format::Csv, 3, false), QStringLiteral("时间,站号,起始地址,第一通道,第二通道,第三通道"));
    QCOMPARE(headerLine(Format::Json, 3, false), QString());
    const QString csv = answerLine(Format::Csv, a, false);
    // CSV's first field is exactly the text isoTime gives for the answer's time.
    QVERIFY(csv.startsWith(isoTime(a.time) + ",5,2,"));
    QVERIFY(csv.endsWith(",25.0,-0.1,-3276.8"));
    // With raw on, the request and answer hex follow the values as two more CSV fields.
    QVERIFY(answerLine(Format::Csv, a, true).endsWith(",05 03 00 02 00 03 6E 4F,05 03 06"));

    // A JSON answer line parses as a single object holding time, station, address, registers,
    // values and, with raw, request.
    const QJsonObject o = QJsonDocument::fromJson(answerLine(Format::Json, a, true).toUtf8()).object();
    QCOMPARE(o.value("time").toString(), isoTime(a.time));
    QCOMPARE(o.value("station").toInt(), 5);
    QCOMPARE(o.value("address").toInt(), 2);
    // The registers as the module sent them, 16-bit words; the values signed tenths.
    QCOMPARE(o.value("registers").toArray(), (QJsonArray{250, 65535, 32768}));
    QCOMPARE(o.value("values").toArray(), (QJsonArray{25.0, -0.1, -3276.8}));
    QCOMPARE(o.value("request").toString(), QStringLiteral("05 03 00 02 00 03 6E 4F"));
    // Without raw, the JSON line holds no newline anywhere, so each answer stays on one line.
    QVERIFY(!answerLine(Format::Json, a, false).contains('\n'));
    // The text format lists the values separated by spaces.
    QVERIFY(answerLine(Format::Text, a, false).contains("25.0 -0.1 -3276.8"));
}

// Format is kept as an int column and cast back to Format in scanLines.
void CliPartsTest::scanLines_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("exception");
    QTest::addColumn<QString>("line");
    QTest::newRow("text") << int(Format::Text) << false
                          << "station=2 baud=57600 station_register=2 baud_register=57600 round_trip_ms=21";
    QTest::newRow("text, exception") << int(Format::Text) << true << "station=2 baud=57600 exception=2 round_trip_ms=21";
    // CSV holds station, baud, the two registers, the exception code and the round trip; a normal
    // answer leaves the exception field empty, an exception leaves both register fields empty.
    QTest::newRow("csv") << int(Format::Csv) << false << "2,57600,2,57600,,21";
    QTest::newRow("csv, exception") << int(Format::Csv) << true << "2,57600,,,2,21";
    // JSON keys come out in alphabetical order, and this normal answer carries no exception key.
    QTest::newRow("json") << int(Format::Json) << false
                          << R"({"baud":57600,"baud_register":57600,"round_trip_ms":21,"station":2,"station_register":2})";
}

// A module at 57600 keeps 57600 in its baud register: a 16-bit word, never -7936.
void CliPartsTest::scanLines() {
    QFETCH(int, format);
    QFETCH(bool, exception);
    QFETCH(QString, line);
    ScanFound found;
    found.station = 2;
    found.baud = 57600;
    // An exception answer sets only exceptionCode; otherwise the baud register is stored signed as
    // 57600 - 65536, so scanLine must read it back as an unsigned word.
    if (exception) found.exceptionCode = 2;
    else found.registers = {2, 57600 - 65536};
    found.roundTripMs = 21;
    QCOMPARE(scanLine(Format(format), found), line);
    // Only CSV has a scan header; text and JSON give an empty one.
    QCOMPARE(scanHeaderLine(Format(format)).isEmpty(), Format(format) != Format::Csv);
}

// What --help says a command takes is what it takes.
void CliPartsTest::helpSaysWhatIsTaken() {
    // Help and parser must agree: scan's help mentions csv, and a scan with --format csv must
    // parse without stopping.
    Parsed p = parse({"scan", "--help"});
    QVERIFY(p.out.contains("csv"));
    QVERIFY2(!parse({"scan", "--port", "COM3", "--format", "csv"}).stop, "scan takes csv");
    // readdress's help must not show the "1,2,5" list example, since readdress refuses station
    // lists.
    p = parse({"readdress", "--help"});
    QVERIFY2(!p.out.contains("1,2,5"), qPrintable(p.out));
    // The test help must name the default folder and record file, exit codes 9 and 11, and both
    // --retest words.
    p = parse({"test", "--help"});
    QVERIFY2(p.out.contains("TARVENO 生产测试") && p.out.contains("record.sqlite"), qPrintable(p.out));
    QVERIFY(p.out.contains("9  standard output could not be written"));
    QVERIFY2(p.out.contains("--retest <keep|renew>") && p.out.contains("11 production test: the module was commissioned"),
             qPrintable(p.out));
    // --retest is matched without regard to case and kept in lower case, so "Keep" becomes "keep".
    QCOMPARE(parse({"test", "--plan", "p.json", "--port", "COM3", "--retest", "Keep"}).options.retest, QStringLiteral("keep"));
}

// A UTC time 5 ms past the hour must come out with three digits of milliseconds and an explicit
// ±hh:mm offset.
void CliPartsTest::isoTimeHasOffset() {
    const QDateTime utc(QDate(2026, 12, 13), QTime(7, 0, 0, 5), Qt::UTC);
    const QString text = isoTime(utc);
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$").match(text).hasMatch(),
             qPrintable(text));
    // Read back, it is the same instant.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toUTC(), utc);
}

// The rows show 0 when any poll was answered and strict is off, 2 when only time-outs came, 3
// under strict when a poll failed, 4 when an exception came and none answered, and 5 whenever the
// line was lost.
void CliPartsTest::tally_data() {
    QTest::addColumn<QString>("outcomes");  // a answered, t time-out, c check failed, e exception, p port
    QTest::addColumn<bool>("strict");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("summary");
    QTest::newRow("all answered") << "aaa" << false << 0 << "polls=3 answered=3 timeouts=0 crc=0 exceptions=0 lost=0";
    QTest::newRow("one answered") << "tta" << false << 0 << "polls=3 answered=1 timeouts=2 crc=0 exceptions=0 lost=0";
    // Strict turns a partly answered run into 3, where the non-strict row above, also one answer
    // out of three, gives 0.
    QTest::newRow("one answered, strict") << "tca" << true << 3 << "polls=3 answered=1 timeouts=1 crc=1 exceptions=0 lost=0";
    QTest::newRow("none answered") << "tt" << false << 2 << "polls=2 answered=0 timeouts=2 crc=0 exceptions=0 lost=0";
    QTest::newRow("exception outranks check") << "cet" << false << 4 << "polls=3 answered=0 timeouts=1 crc=1 exceptions=1 lost=0";
    QTest::newRow("port outranks all") << "etp" << false << 5 << "polls=3 answered=0 timeouts=1 crc=0 exceptions=1 lost=1";
    QTest::newRow("strict, all answered") << "aa" << true << 0 << "polls=2 answered=2 timeouts=0 crc=0 exceptions=0 lost=0";
    // A lost line ends the run as a port failure, whatever was answered before it.
    QTest::newRow("answered, then the line lost") << "aap" << false << 5 << "polls=3 answered=2 timeouts=0 crc=0 exceptions=0 lost=1";
}

// Each character of outcomes is fed to PollTally in order as one poll, then both the summary
// counts and the exit code for the row's strict flag are checked.
void CliPartsTest::tally() {
    QFETCH(QString, outcomes);
    QFETCH(bool, strict);
    QFETCH(int, exitCode);
    QFETCH(QString, summary);
    PollTally t;
    for (QChar c : outcomes) {
        switch (c.unicode()) {
            case 'a': t.answered(); break;
            case 'c': t.checkFailed(); break;
            case 'e': t.exception(); break;
            case 'p': t.portFailed(); break;
            // 't', or any letter not listed above, counts as a time-out.
            default: t.timedOut(); break;
        }
    }
    QCOMPARE(t.summary(), summary);
    QCOMPARE(t.exitCode(strict), exitCode);
}

// An empty expected host marks a refused --listen, and the port column is then not used.
void CliPartsTest::serveListen_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    // With no --listen, serve takes loopback on port 8080.
    QTest::newRow("default: loopback, 8080") << QStringList{} << "127.0.0.1" << 8080;
    QTest::newRow("every address") << QStringList{"--listen", "0.0.0.0:8080"} << "0.0.0.0" << 8080;
    // Port 0 is accepted, leaving the choice of a free port to the system when it binds.
    QTest::newRow("any free port") << QStringList{"--listen", "127.0.0.1:0"} << "127.0.0.1" << 0;
    // An IPv6 host must be in brackets, which are stripped from listenHost; without them, as in
    // "::1:8080", the address is refused.
    QTest::newRow("IPv6 in brackets") << QStringList{"--listen", "[::1]:9000"} << "::1" << 9000;
    QTest::newRow("a name") << QStringList{"--listen", "localhost:80"} << "localhost" << 80;
    QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << "" << 0;
    QTest::newRow("no host") << QStringList{"--listen", ":8080"} << "" << 0;
    // A port above 65535, a missing host or port, and a port that is not a number are all refused.
    QTest::newRow("port beyond 65535") << QStringList{"--listen", "127.0.0.1:65536"} << "" << 0;
    QTest::newRow("IPv6 without brackets") << QStringList{"--listen", "::1:8080"} << "" << 0;
    QTest::newRow("port not a number") << QStringList{"--listen", "127.0.0.1:http"} << "" << 0;
}

// Each row adds only --listen to a serve given --record and --report-dir; refused rows must stop
// with exit 1 and the --listen hint, and accepted ones must keep both paths and split host from
// port.
void CliPartsTest::serveListen() {
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(int, port);
    const Parsed p = parse(QStringList{"serve", "--record", "line1.sqlite", "--report-dir", "reports"} + args);
    if (host.isEmpty()) {
        QVERIFY(p.stop);
        QCOMPARE(p.exitCode, 1);
        QVERIFY2(p.err.contains("--listen 应写成"), qPrintable(p.err));
        return;
    }
    QVERIFY2(!p.stop, qPrintable(p.err));
    QCOMPARE(p.options.command, Command::Serve);
    QCOMPARE(p.options.record, QString("line1.sqlite"));
    QCOMPARE(p.options.reportDir, QString("reports"));
    QCOMPARE(p.options.listenHost, host);
    QCOMPARE(p.options.listenPort, port);
}

QTEST_GUILESS_MAIN(CliPartsTest)
#include "tst_cli_parts.moc"
