// Recording to CSV: the file's exact text, lines reaching the OS at once, and failures that stop
// the recording with one signal and keep what was written.
#include <sys/resource.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <ctime>

#include "recording/csv_recorder.h"

namespace {

// The UTF-8 byte order mark the file must begin with, ahead of the header line.
const QByteArray kBom("\xEF\xBB\xBF");
// Header expected when the first answer starts at address 0. Cells are comma-separated and every
// line of the file ends in CRLF.
const QByteArray kHeader =
    QStringLiteral(
        "时间,站号,起始地址,第一通道,第二通道,第三通道,第四通道,第五通道,第六通道,第七通道,"
        "第八通道,第九通道,第十通道,第十一通道,第十二通道,第十三通道,第十四通道\r\n")
        .toUtf8();

// Builds a two-channel answer from station 1 at address 0 that differs only in its second. The
// fixed 345 ms shows that milliseconds are written into the time cell.
ChannelSample sample(int second) {
    ChannelSample s;
    s.time = QDateTime(QDate(2026, 12, 13), QTime(10, 15, second, 345));
    s.station = 1;
    s.firstAddress = 0;
    s.count = 2;
    s.shown[0] = QStringLiteral("25.0");
    s.shown[1] = QStringLiteral("-3276.8");
    return s;
}

// Opens a fresh handle on each call, so it sees only what has already reached the OS. A file that
// cannot be opened gives an empty array, which then fails the comparison instead of the read.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class CsvRecorderTest : public QObject {
    Q_OBJECT
private slots:
    // Times carry the zone's offset; a fixed zone makes them known.
    void initTestCase() {
        // With TZ set to CST-8, local time is UTC+8, which is why every expected line ends in
        // +08:00. tzset makes the C library pick up the new value.
        qputenv("TZ", "CST-8");
        tzset();
    }
    void startWritesBomAndHeader();
    void oneLinePerSample_data();
    void oneLinePerSample();
    void headerNamesTheRegisters_data();
    void headerNamesTheRegisters();
    void eachLineReachesTheFileAtOnce();
    void startFailsCleanly_data();
    void startFailsCleanly();
    void writeFailureStopsOnceAndKeepsEarlierLines_data();
    void writeFailureStopsOnceAndKeepsEarlierLines();
    void defaultFileName();
    void fullDiskIsNamed();
};

// Right after start, before any sample, the file already holds the mark and the address-0 header
// while lines() stays 0. Header lines are therefore not counted.
void CsvRecorderTest::startWritesBomAndHeader() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    CsvRecorder recorder;
    QVERIFY(recorder.start(path));
    QVERIFY(recorder.isRecording());
    QCOMPARE(recorder.fileName(), path);
    QCOMPARE(recorder.lines(), 0);
    QCOMPARE(readAll(path), kBom + kHeader);
}

void CsvRecorderTest::oneLinePerSample_data() {
    QTest::addColumn<ChannelSample>("input");
    QTest::addColumn<QString>("line");
    // Every line has seventeen cells: with two channels, twelve trailing commas stand for the
    // twelve empty channel cells.
    const QString emptyTwelve(12, QLatin1Char(','));
    QTest::newRow("two channels, twelve empty boxes")
        << sample(2) << "2026-12-13T10:15:02.345+08:00,1,0,25.0,-3276.8" + emptyTwelve;
    ChannelSample full = sample(59);
    full.station = 247;
    full.firstAddress = 40;
    full.count = 14;
    // Channel values run from 0.0 to 13.0, so each cell's position can be read off its text.
    for (int i = 0; i < 14; ++i) full.shown[i] = QString::number(i, 'f', 1);
    QTest::newRow("all fourteen, station 247 from 40")
        << full
        << "2026-12-13T10:15:59.345+08:00,247,40,0.0,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,12.0,"
           "13.0";
    // Four registers read after fourteen: the boxes 5..14 still show older values, which are
    // not this answer's.
    ChannelSample four = full;
    // count, not the filled boxes, decides what is written: four cells plus ten empty ones,
    // although shown[4..13] still hold values.
    four.count = 4;
    QTest::newRow("four read after fourteen: older boxes not recorded")
        << four << "2026-12-13T10:15:59.345+08:00,247,40,0.0,1.0,2.0,3.0" + QString(10, QLatin1Char(','));
    ChannelSample odd = sample(0);
    // A comma or a quote in a value must wrap the cell in quotes and double each inner quote.
    odd.shown[0] = QStringLiteral("1,5");
    odd.shown[1] = QStringLiteral("say \"hi\"");
    QTest::newRow("comma and quote are quoted")
        << odd << "2026-12-13T10:15:00.345+08:00,1,0,\"1,5\",\"say \"\"hi\"\"\"" + emptyTwelve;
}

void CsvRecorderTest::oneLinePerSample() {
    QFETCH(ChannelSample, input);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    CsvRecorder recorder;
    QVERIFY(recorder.start(path));
    // The same sample twice gives two identical lines under one header. The third append, after
    // stop, must leave the file as it was.
    recorder.append(input);
    recorder.append(input);
    QCOMPARE(recorder.lines(), 2);
    recorder.stop();
    QVERIFY(!recorder.isRecording());
    recorder.append(input);  // not recording: ignored
    const QByteArray expected = (line + "\r\n").toUtf8();
    // The header is taken from headerLine rather than kHeader, so the row starting at address 40
    // expects its own register names.
    const QByteArray header = (CsvRecorder::headerLine(input.firstAddress) + "\r\n").toUtf8();
    QCOMPARE(readAll(path), kBom + header + expected + expected);
}

void CsvRecorderTest::headerNamesTheRegisters_data() {
    QTest::addColumn<QList<int>>("firstAddresses");  // of the answers recorded, in turn
    QTest::addColumn<QStringList>("headers");        // the file's header lines, in order
    // trimmed drops the CRLF, so this compares equal to lines split on CRLF.
    const QString at0 = QString::fromUtf8(kHeader).trimmed();
    // Header for any start address: the three leading cells, then fourteen register names numbered
    // from first. For example, first 6 numbers them 6 to 19.
    const auto registers = [](int first) {
        QStringList cells{QStringLiteral("时间"), QStringLiteral("站号"), QStringLiteral("起始地址")};
        for (int i = 0; i < 14; ++i) cells << QStringLiteral("寄存器%1").arg(first + i);
        return cells.join(QLatin1Char(','));
    };
    QTest::newRow("reads at 0: the channels") << QList<int>{0, 0} << QStringList{at0};
    QTest::newRow("reads at 6: registers 6..19, no header naming channels")
        << QList<int>{6, 6} << QStringList{registers(6)};
    // A header is written only when the first address changes. So 0, 20, 20 gives two headers, and
    // 16, 0, 16 gives three, because going back to an earlier address writes its header again.
    QTest::newRow("0, then 20: a header line before the first line from 20")
        << QList<int>{0, 20, 20} << QStringList{at0, registers(20)};
    QTest::newRow("16, then 0, then 16") << QList<int>{16, 0, 16}
                                         << QStringList{registers(16), at0, registers(16)};
}

void CsvRecorderTest::headerNamesTheRegisters() {
    QFETCH(QList<int>, firstAddresses);
    QFETCH(QStringList, headers);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    CsvRecorder recorder;
    QVERIFY(recorder.start(path));
    for (int first : firstAddresses) {
        ChannelSample s = sample(1);
        s.firstAddress = first;
        recorder.append(s);
    }
    recorder.stop();
    // lines() counts data lines only, one per append.
    QCOMPARE(recorder.lines(), firstAddresses.size());
    QByteArray text = readAll(path);
    QVERIFY(text.startsWith(kBom));
    // Skips the mark, then splits on CRLF. SkipEmptyParts drops the empty piece after the final
    // CRLF.
    const QStringList lines = QString::fromUtf8(text.mid(kBom.size())).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), headers.size() + firstAddresses.size());
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("时间,"))) found << line;
    QCOMPARE(found, headers);
    // Every line sits under the header of its own first register.
    QString header;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("时间,"))) {
            header = line;
            continue;
        }
        // Cell 2 of a data line is its first address. Cell 3 of the header above it is the first
        // channel's name, which must agree with that address.
        const int first = line.section(QLatin1Char(','), 2, 2).toInt();
        QCOMPARE(header.section(QLatin1Char(','), 3, 3),
                 first == 0 ? QStringLiteral("第一通道") : QStringLiteral("寄存器%1").arg(first));
    }
}

void CsvRecorderTest::eachLineReachesTheFileAtOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    CsvRecorder recorder;
    QVERIFY(recorder.start(path));
    for (int i = 1; i <= 3; ++i) {
        recorder.append(sample(i));
        // Read by a second handle while the recorder still holds the file.
        QCOMPARE(readAll(path).count('\n'), 1 + i);
    }
}

void CsvRecorderTest::startFailsCleanly_data() {
    QTest::addColumn<QString>("path");  // relative to a fresh temporary folder
    QTest::newRow("folder missing") << "missing/r.csv";
    // "." resolves to the temporary folder itself, which cannot be opened as a file.
    QTest::newRow("path is a folder") << ".";
    // /dev/full opens, but every write to it fails, so start fails while writing the header.
    QTest::newRow("no room for the header") << "/dev/full";
    if (geteuid() != 0)  // root writes into read-only folders anyway
        QTest::newRow("read-only folder") << "readonly/r.csv";
}

void CsvRecorderTest::startFailsCleanly() {
    QFETCH(QString, path);
    QTemporaryDir dir;
    // The read-only folder is made for every row so that the row path "readonly/r.csv" can find
    // it. Its owner may list and enter it but not create files in it.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("readonly")));
    QFile::setPermissions(dir.filePath(QStringLiteral("readonly")),
                          QFile::ReadOwner | QFile::ExeOwner);
    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QVERIFY(!recorder.start(QDir(dir.path()).filePath(path)));
    QVERIFY(!recorder.isRecording());
    QVERIFY(!recorder.errorString().isEmpty());
    QCOMPARE(failed.count(), 0);  // start's own result says it; no second report
    // After a failed start, append is ignored and counts nothing.
    recorder.append(sample(1));
    QCOMPARE(recorder.lines(), 0);
}

void CsvRecorderTest::writeFailureStopsOnceAndKeepsEarlierLines_data() {
    QTest::addColumn<bool>("removeFile");  // else: the file may not grow (EFBIG, as on a full disk)
    QTest::newRow("file removed") << true;
    QTest::newRow("file cannot grow") << false;
}

void CsvRecorderTest::writeFailureStopsOnceAndKeepsEarlierLines() {
    QFETCH(bool, removeFile);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QVERIFY(recorder.start(path));
    recorder.append(sample(1));
    recorder.append(sample(2));
    const QByteArray written = readAll(path);

    // The file-size limit and the SIGXFSZ handler belong to the whole process, so both are saved
    // here and put back right after the failing appends.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of the signal ending
    // the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (removeFile) {
        QVERIFY(QFile::remove(path));
    } else {
        // A few bytes more than now: the next line is cut short by the kernel mid-write.
        rlimit tight = saved;
        // For example, if written holds 300 bytes, the limit becomes 310, which is less than one
        // data line here, so the third line can only be written in part.
        tight.rlim_cur = rlim_t(written.size() + 10);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    recorder.append(sample(3));
    // A fourth append after the failure checks that the stopped recorder reports nothing more, so
    // failed fires once.
    recorder.append(sample(4));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QVERIFY(!recorder.isRecording());
    // Lines whose write failed are not counted.
    QCOMPARE(recorder.lines(), 2);
    // The part of the cut line must be taken back out so the file matches what was read before the
    // failure. When the file was removed, nothing is left at the path to compare.
    if (!removeFile) QCOMPARE(readAll(path), written);  // no torn line left behind
}

void CsvRecorderTest::defaultFileName() {
    // The name carries date and time as yyyyMMdd-HHmmss, zero-padded, so 9:05:02 becomes 090502.
    QCOMPARE(CsvRecorder::defaultFileName(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 2))),
             QStringLiteral("tarveno-20261213-090502.csv"));
}

// A disk that fills while recording: the reason says so and names the file, rather than Qt's
// "unknown error" for a write cut short.
void CsvRecorderTest::fullDiskIsNamed() {
    CsvRecorder headerOnly;
    // On /dev/full the header's write fails at start, and the reason names that path inside
    // full-width parentheses.
    QVERIFY(!headerOnly.start(QStringLiteral("/dev/full")));
    QCOMPARE(headerOnly.errorString(), QStringLiteral("磁盘已满（/dev/full）"));

    QTemporaryDir dir;
    const QString mountPoint = dir.path();
    // A 12 KiB tmpfs is used because the file can really fill it. mount exits non-zero without
    // root, and the test is then skipped.
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=12k", "tmpfs", mountPoint}) != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString path = mountPoint + QStringLiteral("/r.csv");
    CsvRecorder recorder;
    QSignalSpy failed(&recorder, &CsvRecorder::failed);
    QVERIFY(recorder.start(path));
    // Each line here is about sixty bytes, so 1000 of them are far more than 12 KiB holds. The
    // loop stops as soon as the failure ends recording.
    for (int i = 0; i < 1000 && recorder.isRecording(); ++i) recorder.append(sample(i % 60));
    // The file is read before unmounting, because umount takes the tmpfs and the file with it.
    const QByteArray kept = readAll(path);
    QProcess::execute(QStringLiteral("umount"), {mountPoint});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("磁盘已满（%1）").arg(path));
    QVERIFY(kept.endsWith("\r\n"));  // complete lines only
    // All samples start at address 0, so the file holds one header plus exactly the counted data
    // lines.
    QCOMPARE(kept.count('\n'), 1 + recorder.lines());
}

QTEST_GUILESS_MAIN(CsvRecorderTest)
#include "tst_csv_recorder.moc"
