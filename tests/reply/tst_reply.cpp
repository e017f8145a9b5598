// Reading answers: register decoding, and what each awaited kind makes of a good frame.
#include "frames/reply_decode.h"
#include "fake_module.h"
#include "tool_harness.h"

#include <QtTest>

class ReplyTest : public QObject {
    Q_OBJECT
private slots:
    void readAnswerRegisters_data();
    void readAnswerRegisters();
    void searchAnswerRegisters_data();
    void searchAnswerRegisters();
    void readAnswerFillsChannels_data();
    void readAnswerFillsChannels();
    void malformedReadAnswerShownNotInterpreted_data();
    void malformedReadAnswerShownNotInterpreted();
    void moduleEntriesComeFromTheirOwnRegisters_data();
    void moduleEntriesComeFromTheirOwnRegisters();
    void boxesNotFilledByTheLastAnswerAreGreyed();
    void lateModuleTimesOutAndGreysItsBoxes();
    void stationOnlyWriteKeepsTheLineBaud();
};

void ReplyTest::readAnswerRegisters_data() {
    QTest::addColumn<QString>("rxHex");
    QTest::addColumn<QList<int>>("registers");  // empty: not a read answer
    // Registers are read as signed 16-bit big-endian words, as the expected lists show: FF9C gives
    // -100.
    QTest::newRow("0103080 four registers") << "01030800FAFF9C0000271011F7" << QList<int>{250, -100, 0, 10000};
    QTest::newRow("8000 is -32768") << "0103028000B844" << QList<int>{-32768};
    QTest::newRow("exception answer") << "0183028F01" << QList<int>{};
    QTest::newRow("even byte count") << "010302000100" << QList<int>{};
    // Thirty data bytes, that is fifteen registers, are refused, while the fourteen-register row
    // below decodes.
    QTest::newRow("15 registers") << "01031E" + QString(60, '0') + "0000" << QList<int>{};
    QString fourteen = "01031C";
    // Each register is written as four hex digits, so the fourteen registers hold 0 to 13 in turn.
    for (int i = 0; i < 14; ++i) fourteen += QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0'));
    QList<int> zeroToThirteen;
    for (int i = 0; i < 14; ++i) zeroToThirteen << i;
    QTest::newRow("14 registers") << fourteen + "0000" << zeroToThirteen;
}

void ReplyTest::readAnswerRegisters() {
    QFETCH(QString, rxHex);
    QFETCH(QList<int>, registers);
    // The result is optional: empty means the frame is not taken as a read answer.
    const auto decoded = reply::readAnswerRegisters(rxHex.toStdString());
    QCOMPARE(decoded.has_value(), !registers.isEmpty());
    if (decoded) QCOMPARE(QList<int>(decoded->begin(), decoded->end()), registers);
}

void ReplyTest::searchAnswerRegisters_data() {
    QTest::addColumn<QString>("rxHex");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("baud");
    // The data bytes hold the station word, then the baud word. Row two shows the baud read
    // signed: 57600 is E100, which comes back as -7936.
    QTest::newRow("01 03 04 00 01 25 80 B0 C3") << "010304000125 80B0C3" << 1 << 9600;
    QTest::newRow("57600 reads signed") << "01030400 07E1 00AAAA" << 7 << -7936;
    // For short frames, a word cut off by the end of the frame is read from the bytes present, and
    // a word wholly past the end reads 0.
    QTest::newRow("a register cut short reads what is there") << "0106AAAA" << 0xAA << 0;
    QTest::newRow("registers beyond the end read 0") << "0106AA" << 0 << 0;
}

void ReplyTest::searchAnswerRegisters() {
    QFETCH(QString, rxHex);
    QFETCH(int, station);
    QFETCH(int, baud);
    // Spaces in the row data are removed first, because searchAnswer takes unspaced hex.
    const auto found = reply::searchAnswer(rxHex.remove(' ').toStdString());
    QCOMPARE(found.station, station);
    QCOMPARE(found.baud, baud);
}

void ReplyTest::readAnswerFillsChannels_data() {
    QTest::addColumn<QString>("answer");  // without its check code
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("station");  // Text11 afterwards
    QTest::addColumn<QString>("baud");     // Combo3 afterwards
    // The read asks for as many registers as the answer carries: an answer of another length
    // is not its answer.
    QTest::newRow("8000 hex") << "01 03 02 80 00" << QStringList{"-3276.8"} << "1" << "9600";
    // From address 0, registers 4 and 5 also set the station (7) and the baud (4B00, that is
    // 19200). They are still shown as channels, divided by ten.
    QTest::newRow("six registers reach station and baud")
        << "01 03 0C 00 01 00 02 00 03 00 04 00 07 4B 00"
        << QStringList{"0.1", "0.2", "0.3", "0.4", "0.7", "1920.0"} << "7" << "19200";
}

void ReplyTest::readAnswerFillsChannels() {
    QFETCH(QString, answer);
    QFETCH(QStringList, channels);
    QFETCH(QString, station);
    QFETCH(QString, baud);
    ToolHarness tool;
    tool.openPort();
    // Text4 sets how many registers the read asks for, so the answer's length matches the request.
    tool.ui().Text4->setText(QString::number(channels.size()));
    tool.click(tool.ui().Command2);
    // withCrc appends the check code to the row's bytes before the fake port delivers them.
    tool.serial.receive(withCrc(hexBytes(answer)));
    tool.advance(20);
    for (int i = 0; i < channels.size(); ++i) QCOMPARE(tool.channel(i)->text(), channels[i]);
    // The box after the last filled channel stays empty.
    QVERIFY(tool.channel(channels.size())->text().isEmpty());
    QCOMPARE(tool.ui().Text11->text(), station);
    QCOMPARE(tool.ui().Combo3->currentText(), baud);
    // A matching answer ends the pending read.
    QCOMPARE(tool.state().PendingReq, Pending::None);
}

void ReplyTest::malformedReadAnswerShownNotInterpreted_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("exception answer") << "01 83 02";
    QTest::newRow("fifteen registers") << "01 03 1E" + QString(" 00 11").repeated(15);
}

void ReplyTest::malformedReadAnswerShownNotInterpreted() {
    QFETCH(QString, answer);
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    const QByteArray frame = withCrc(hexBytes(answer));
    tool.serial.receive(frame);
    tool.advance(20);
    // The raw frame still appears in Text6 as upper-case spaced hex with a trailing space.
    QCOMPARE(tool.ui().Text6->text(), QString::fromLatin1(frame.toHex(' ').toUpper()) + ' ');
    for (int i = 0; i < 14; ++i) QVERIFY(tool.channel(i)->text().isEmpty());
    QCOMPARE(tool.ui().Text11->text(), QStringLiteral("1"));
    // An exception ends the read; fifteen registers for a read of four are not its answer.
    QCOMPARE(tool.state().PendingReq, answer.startsWith("01 83") ? Pending::None : Pending::ManualRead);
    // The receive buffers are cleared in both cases, so these bytes cannot join the next frame.
    QVERIFY(tool.state().RxHex.isEmpty() && tool.state().RxHexSpaced.isEmpty());
    // Timer4 keeps running only while the read is still waiting for its answer.
    QCOMPARE(tool.window->timers().Timer4->isActive(), !answer.startsWith("01 83"));
    QVERIFY(tool.messages.shown.isEmpty());
}

void ReplyTest::moduleEntriesComeFromTheirOwnRegisters_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("station");  // Text11 afterwards
    QTest::addColumn<QString>("baud");     // Combo3 afterwards
    // The module holds register n = 100 + n, except its station 7 and baud 19200.
    QTest::newRow("from 0, both") << "0" << "14" << "7" << "19200";
    // Station is taken only when register 4 lies inside the read range, and baud only when
    // register 5 does. For example, from 5 with four registers reaches 5 but not 4.
    QTest::newRow("from 2: words 5 and 6 are registers 6 and 7") << "2" << "10" << "7" << "19200";
    QTest::newRow("from 5: only the baud") << "5" << "4" << "1" << "19200";
    QTest::newRow("from 4, one: only the station") << "4" << "1" << "7" << "9600";
    QTest::newRow("from 6: neither") << "6" << "8" << "1" << "9600";
    QTest::newRow("from 0, four: neither") << "0" << "4" << "1" << "9600";
}

void ReplyTest::moduleEntriesComeFromTheirOwnRegisters() {
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(QString, station);
    QFETCH(QString, baud);
    ToolHarness tool;
    FakeModule module;
    // Every register not set below reads 100 plus its index.
    for (int r = 0; r < 20; ++r) module.registers[r] = quint16(100 + r);
    module.registers[4] = 7;
    module.registers[5] = 19200;
    module.attach(tool.serial);
    tool.openPort();
    tool.ui().Text8->setText(address);
    tool.ui().Text4->setText(count);
    tool.click(tool.ui().Command2);
    tool.advance(30);
    // The first box shows the register at the start address divided by ten with one decimal. For
    // example, address 2 gives 102, shown as "10.2".
    QCOMPARE(tool.channel(0)->text(), QString::number(module.registers[address.toInt()] / 10.0, 'f', 1));
    QCOMPARE(tool.ui().Text11->text(), station);
    QCOMPARE(tool.ui().Combo3->currentText(), baud);
}

void ReplyTest::boxesNotFilledByTheLastAnswerAreGreyed() {
    ToolHarness tool;
    FakeModule module;
    for (int r = 0; r < 14; ++r) module.registers[r] = quint16(10 * r);
    module.attach(tool.serial);
    tool.openPort();
    // The text colour before any answer counts as the fresh colour.
    const QColor fresh = tool.channel(0)->palette().color(QPalette::Text);
    tool.ui().Text4->setText("14");
    tool.click(tool.ui().Command2);
    tool.advance(30);
    tool.ui().Text4->setText("4");
    tool.click(tool.ui().Command2);
    tool.advance(30);
    for (int i = 0; i < 14; ++i) {
        // The older values stay as they were, greyed: only channels 1..4 are new.
        QCOMPARE(tool.channel(i)->text(), QString::number(i) + ".0");
        // After the four-register read, boxes 5 to 14 keep their older text but must differ from
        // the fresh colour.
        QCOMPARE(tool.channel(i)->palette().color(QPalette::Text) != fresh, i >= 4);
    }
    tool.ui().Text4->setText("14");
    tool.click(tool.ui().Command2);
    tool.advance(30);
    // A full read brings every box back to the fresh colour.
    for (int i = 0; i < 14; ++i) QCOMPARE(tool.channel(i)->palette().color(QPalette::Text), fresh);
}

// A module that answers, then only ever 2.1 s late: its late answers are bytes nobody awaited.
// They neither reset the time-out count nor blink the lamp, so six time-outs in a row still
// give "通信超时！", and the boxes the polls would have filled turn grey.
void ReplyTest::lateModuleTimesOutAndGreysItsBoxes() {
    ToolHarness tool;
    FakeModule module;
    module.registers[0] = 250;
    int asked = 0;
    // The first request is answered at once. Each later answer is scheduled 2100 ms ahead and
    // nothing is returned at the time of asking, so the poll sees no answer.
    tool.serial.responder = [&](const FakeSerial::Sent& s) {
        const QByteArray answer = module.answer(s);
        if (asked++ == 0) return answer;
        if (!answer.isEmpty()) tool.serial.receiveLater(2100, answer);
        return QByteArray();
    };
    tool.openPort();
    const QColor fresh = tool.channel(0)->palette().color(QPalette::Text);
    // Checking Check1 starts polling.
    tool.ui().Check1->setChecked(true);
    tool.advance(250);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.channel(0)->palette().color(QPalette::Text), fresh);
    const QColor lamp = tool.ui().Shape3->fill();
    tool.advance(2400);  // the second poll given up, its answer come late
    // Text10 counts time-outs in a row. It reads one once the second poll has given up.
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));
    QVERIFY(tool.channel(0)->palette().color(QPalette::Text) != fresh);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    // The late answer leaves the lamp's colour unchanged.
    QCOMPARE(tool.ui().Shape3->fill(), lamp);
    // Advances one second at a time until polling stops itself, for at most twenty seconds.
    for (int i = 0; i < 20 && tool.ui().Check1->isChecked(); ++i) tool.advance(1000);
    QCOMPARE(tool.messages.texts(), QStringList{"通信超时！"});
    QVERIFY(!tool.ui().Check1->isChecked());
    QCOMPARE(tool.ui().Shape3->fill(), lamp);
}

// A read that does not reach register 5 still tells the module's baud: it answered on this
// line. A parameter write of the station alone then keeps the module where it runs.
void ReplyTest::stationOnlyWriteKeepsTheLineBaud() {
    ToolHarness tool;
    FakeModule module;
    module.baud = QStringLiteral("19200");
    module.registers[5] = 19200;
    module.attach(tool.serial);
    // The port opens at the baud in Combo2, the same baud the module runs at.
    tool.ui().Combo2->setEditText(QStringLiteral("19200"));
    tool.openPort();
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    tool.ui().Text4->setText("4");
    tool.click(tool.ui().Command2);
    tool.advance(30);
    // Combo3 shows 19200 although a read of four registers from 0 never reaches register 5.
    QCOMPARE(tool.ui().Combo3->currentText(), QStringLiteral("19200"));
    tool.ui().Text11->setText("5");
    tool.click(tool.ui().Command5);
    tool.advance(30);
    // The write covers registers 4 and 5 with station 5 and the line's baud. The first 32
    // characters are the eleven bytes before the check code.
    QCOMPARE(tool.serial.sentHex().last().left(32), QStringLiteral("00 10 00 04 00 02 04 00 05 4B 00"));
    // The port keeps its baud after the write.
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    // The module's parameters as the line now reaches it.
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("COM3 19200"));
}

QTEST_MAIN(ReplyTest)
#include "tst_reply.moc"
