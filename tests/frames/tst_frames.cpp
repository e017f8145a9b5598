// Check code, text conversions and request frame layouts.
#include <QRandomGenerator>
#include <QtTest>
#include <cmath>
#include <limits>
#include <vector>

#include "frames/answer_shape.h"
#include "frames/conversions.h"
#include "frames/crc.h"
#include "frames/mbap.h"
#include "frames/request_frames.h"

using namespace frames;

// Registered so that Refusal can be used as a QTest data column in refusals_data.
Q_DECLARE_METATYPE(frames::Refusal)

namespace {

// Used by rows where a text overflows or a conversion must refuse an infinite value.
constexpr double kInf = std::numeric_limits<double>::infinity();
// A quiet NaN, which ToByte and splitField16 must refuse.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// QByteArray::fromHex skips characters that are not hex digits, so rows may write spaces inside a
// frame, such as "0103000000 0E C40E".
std::vector<std::uint8_t> bytesOf(const QByteArray& hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return {raw.begin(), raw.end()};
}

// spacedHex puts a space after every byte, trailing one included, which is why every expected
// frame text in the rows ends in a space.
QString shown(const std::vector<std::uint8_t>& bytes) {
    return QString::fromStdString(spacedHex(bytes));
}

// CRC-16/MODBUS bit by bit, written apart from the table method it checks.
std::uint16_t bitwiseCRC(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    // Starts at 0xFFFF and XORs each byte into the low end. Eight right shifts follow, each XORing
    // in 0xA001 when the bit shifted out is 1. count is the number of bytes covered, so it is last
    // + 1 when set against CalcCRC.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// bounded(256) yields 0 to 255, so every byte value can occur.
std::vector<std::uint8_t> randomBytes(QRandomGenerator& random, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random.bounded(256));
    return bytes;
}

// Entries takes station, function, address, count and data in that order. toStdString gives UTF-8,
// so a Chinese character or "é" arrives as several bytes.
Entries entriesFrom(const QString& station, const QString& function, const QString& address,
                    const QString& count, const QString& data) {
    return {station.toStdString(), function.toStdString(), address.toStdString(),
            count.toStdString(), data.toStdString()};
}

// Chooses which frame builder a refusal row runs, kept in the data column as an int.
enum Builder { ManualRead, Poll, DataWrite, ParameterWrite };

// Every value other than the first three, ParameterWrite included, ends in writeFrame with the
// parameter flag set.
FrameResult build(int builder, const Entries& e) {
    switch (builder) {
        case ManualRead:
            return manualReadFrame(e);
        case Poll:
            return pollFrame(e);
        case DataWrite:
            return writeFrame(e, false);
        default:
            return writeFrame(e, true);
    }
}

}  // namespace

// Three groups of slots: the check code, the text conversions, and the request frames with answer
// shapes and MODBUS TCP framing.
class TestFrames : public QObject {
    Q_OBJECT

private slots:
    void checkCode_data();
    void checkCode();
    void crcTables_data();
    void crcTables();
    void calcCrcMatchesBitwise();
    void checkCrcEveryLength();

    void readNumber_data();
    void readNumber();
    void leadingNumber_data();
    void leadingNumber();
    void strictNumber_data();
    void strictNumber();
    void toByte_data();
    void toByte();
    void hexValue_data();
    void hexValue();
    void hex4_data();
    void hex4();
    void hexTexts_data();
    void hexTexts();
    void decimalTexts();
    void oneDecimalText_data();
    void oneDecimalText();
    void splitField16_data();
    void splitField16();

    void manualRead_data();
    void manualRead();
    void poll_data();
    void poll();
    void searchProbe();
    void write_data();
    void write();
    void refusals_data();
    void refusals();
    void blankDataIsNoWrite_data();
    void blankDataIsNoWrite();
    void dataWordsMustBeHex_data();
    void dataWordsMustBeHex();

    void answerShapes_data();
    void answerShapes();
    void everyPrefixOfAnAnswerIsABeginning();

    void requestAdus_data();
    void requestAdus();
    void streamCutIntoAdus_data();
    void streamCutIntoAdus();
    void aduStandsForItsRtuFrame();
};

// ---- check code ----

void TestFrames::checkCode_data() {
    // clang-format off
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("sent");  // the two check bytes in wire order
    // "C5 CD" is low byte first, so the check code of this message is 0xCDC5.
    QTest::newRow("01 03 00 00 00 0A") << QByteArray::fromHex("01030000000A") << "C5 CD ";
    QTest::newRow("probe 00 03 00 04 00 02") << QByteArray::fromHex("000300040002") << "84 1B ";
    QTest::newRow("ASCII 123456789 is 4B37") << QByteArray("123456789") << "37 4B ";
    // clang-format on
}

// CalcCRC takes the index of the last byte covered, hence size() - 1. It returns the high byte
// first, so swapping its two bytes gives wire order. For "123456789" that means r = {4B, 37} and
// "37 4B" on the wire. appendCRC must add the same two bytes, and checkCRC must accept the result.
void TestFrames::checkCode() {
    QFETCH(QByteArray, message);
    QFETCH(QString, sent);
    std::vector<std::uint8_t> frame(message.begin(), message.end());
    const auto r = CalcCRC(frame, frame.size() - 1);
    QCOMPARE(shown({r[1], r[0]}), sent);
    appendCRC(frame);
    QCOMPARE(shown({frame.end() - 2, frame.end()}), sent);
    QVERIFY(checkCRC(frame));
}

// The first 16 and the last 8 entries of each lookup table, written as text.
void TestFrames::crcTables_data() {
    // clang-format off
    QTest::addColumn<bool>("lowTable");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("entries");
    QTest::newRow("Lo 0..15") << true << 0 << "00 C1 81 40 01 C0 80 41 01 C0 80 41 00 C1 81 40 ";
    QTest::newRow("Lo 248..255") << true << 248 << "01 C0 80 41 00 C1 81 40 ";
    QTest::newRow("Hi 0..15") << false << 0 << "00 C0 C1 01 C3 03 02 C2 C6 06 07 C7 05 C5 C4 04 ";
    QTest::newRow("Hi 248..255") << false << 248 << "82 42 43 83 41 81 80 40 ";
    // clang-format on
}

void TestFrames::crcTables() {
    QFETCH(bool, lowTable);
    QFETCH(int, first);
    QFETCH(QString, entries);
    std::vector<std::uint8_t> got;
    // Each byte takes three characters ("XX "), so 48 characters mean 16 entries, starting at
    // index first.
    for (int i = first; i < first + entries.size() / 3; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        got.push_back(lowTable ? GetCRCLo(index) : GetCRCHi(index));
    }
    QCOMPARE(shown(got), entries);
}

void TestFrames::calcCrcMatchesBitwise() {
    // A fixed seed makes every run draw the same 2000 buffers.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 2000; ++round) {
        // Buffers of 1 to 130 bytes, since bounded(130) yields 0 to 129.
        const auto bytes = randomBytes(random, 1 + random.bounded(130));
        // Covering fewer bytes than the buffer holds, down to one byte (last = 0).
        const auto last = static_cast<std::size_t>(random.bounded(int(bytes.size())));
        const auto r = CalcCRC(bytes, last);
        const std::uint16_t expected = bitwiseCRC(bytes, last + 1);
        QCOMPARE(r[0], std::uint8_t(expected >> 8));
        QCOMPARE(r[1], std::uint8_t(expected & 0xFF));
    }
}

void TestFrames::checkCrcEveryLength() {
    QRandomGenerator random(7);
    // n - 2 data bytes plus the two check bytes make a frame of exactly n bytes, from 3 to 128.
    for (std::size_t n = 3; n <= 128; ++n) {
        auto frame = randomBytes(random, n - 2);
        appendCRC(frame);
        QVERIFY2(checkCRC(frame), qPrintable(QString("length %1").arg(n)));
        // A change within one byte is a burst of at most 8 bits: always caught.
        frame[random.bounded(int(n))] ^= static_cast<std::uint8_t>(1 + random.bounded(255));
        QVERIFY2(!checkCRC(frame), qPrintable(QString("flipped, length %1").arg(n)));
    }
    // FF FF is the check code of zero data bytes (0xFFFF with nothing folded in), so this requires
    // checkCRC to refuse a buffer that holds nothing but check bytes.
    QVERIFY(!checkCRC(bytesOf("FFFF")));
}

// ---- conversions ----

void TestFrames::readNumber_data() {
    // clang-format off
    QTest::addColumn<QString>("text");
    // ReadNumber reads the longest number it can from the start and gives 0 when it finds none.
    QTest::addColumn<double>("value");
    QTest::newRow("01") << "01" << 1.0;
    QTest::newRow("12abc after two blanks") << "  12abc" << 12.0;
    QTest::newRow("abc") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("bare &h") << "&h" << 0.0;
    // One to four &h digits are read as a signed 16-bit value: FFFF is -1 and 8000 is -32768.
    QTest::newRow("&hFFFF is -1") << "&hFFFF" << -1.0;
    QTest::newRow("&h0100") << "&h0100" << 256.0;
    QTest::newRow("&H8000 is -32768") << "&H8000" << -32768.0;
    QTest::newRow("&h7FFF") << "&h7FFF" << 32767.0;
    // Five digits leave 16 bits behind, so "&h10000" is 65536 and "&h0FFFF" is 65535, not -1.
    QTest::newRow("&h10000 five digits") << "&h10000" << 65536.0;
    QTest::newRow("&h0FFFF five digits") << "&h0FFFF" << 65535.0;
    // Eight digits are read as signed 32-bit, so FFFFFFFF is -1 again and 80000000 is -2^31. A
    // ninth digit leaves the sign behind.
    QTest::newRow("&hFFFFFFFF is -1") << "&hFFFFFFFF" << -1.0;
    QTest::newRow("&h80000000") << "&h80000000" << -2147483648.0;
    QTest::newRow("&hFFFFFFFFF nine digits") << "&hFFFFFFFFF" << 68719476735.0;
    QTest::newRow("&hfg stops at g") << "&hfg" << 15.0;
    // Spaces inside a number are skipped, between "&" and "h" as well as between digits.
    QTest::newRow("& h F F blanks inside") << "& h F F" << 255.0;
    QTest::newRow("1 2 is 12") << "1 2" << 12.0;
    // Tabs, spaces and line feeds are skipped, even between the minus and the digits. A carriage
    // return is not skipped, so it ends the number, as the next row shows.
    QTest::newRow("tab minus line feed") << "\t- 3.5\n" << -3.5;
    QTest::newRow("carriage return stops") << "1\r2" << 1.0;
    QTest::newRow("+.5") << "+.5" << 0.5;
    QTest::newRow("1.2.3") << "1.2.3" << 1.2;
    QTest::newRow("decimal comma stops") << "12,5" << 12.0;
    QTest::newRow("1e3") << "1e3" << 1000.0;
    QTest::newRow("2.5E-1") << "2.5E-1" << 0.25;
    QTest::newRow("1e without digits") << "1e" << 1.0;
    QTest::newRow("1e+ without digits") << "1e+x" << 1.0;
    QTest::newRow("lone minus") << "-" << 0.0;
    QTest::newRow("two signs") << "--5" << 0.0;
    // A sign may come only before decimal digits, so "-&h10" reads nothing and gives 0.
    QTest::newRow("sign before &h") << "-&h10" << 0.0;
    QTest::newRow("&o is not a form") << "&o17" << 0.0;
    QTest::newRow("non-ASCII digit stops") << "\u0663" << 0.0;
    QTest::newRow("5 then euro sign") << "5\u20AC7" << 5.0;
    // Overflow gives an infinity with the typed sign, and an underflow gives 0.
    QTest::newRow("1e999 overflows") << "1e999" << kInf;
    QTest::newRow("-1e999 overflows") << "-1e999" << -kInf;
    QTest::newRow("1e-999 underflows") << "1e-999" << 0.0;
    QTest::newRow("400 digits overflow") << QString(400, '9') << kInf;
    // clang-format on
}

void TestFrames::readNumber() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(ReadNumber(text.toStdString()), value);
}

// Unlike ReadNumber, this tells "no number" (nullopt) apart from a true 0, and also reports
// whether the &h form was used.
void TestFrames::leadingNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("hex");
    QTest::newRow("empty") << "" << false << 0.0 << false;
    QTest::newRow("blanks") << " \t\n " << false << 0.0 << false;
    QTest::newRow("words") << "abc" << false << 0.0 << false;
    QTest::newRow("Chinese") << QStringLiteral("中文") << false << 0.0 << false;
    QTest::newRow("bare &h") << "&h" << false << 0.0 << false;
    QTest::newRow("lone minus") << "-" << false << 0.0 << false;
    QTest::newRow("0") << "0" << true << 0.0 << false;
    QTest::newRow("12abc") << "12abc" << true << 12.0 << false;
    QTest::newRow("-1") << "-1" << true << -1.0 << false;
    // The spaced &h form keeps its 16-bit sign (-1) and sets hex.
    QTest::newRow("& h F F F F") << "& h F F F F" << true << -1.0 << true;
    QTest::newRow("&h10") << "&h10" << true << 16.0 << true;
}

void TestFrames::leadingNumber() {
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(double, value);
    QFETCH(bool, hex);
    const auto number = ReadLeadingNumber(text.toStdString());
    QCOMPARE(number.has_value(), found);
    if (!number) return;
    QCOMPARE(number->value, value);
    QCOMPARE(number->hex, hex);
}

// StrictNumber accepts a text only when all of it is one number, with spaces around it allowed.
void TestFrames::strictNumber_data() {
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<double>("value");
    // "12abc" and "1 2", which ReadNumber takes as 12, are refused here.
    QTest::newRow("12abc") << "12abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("only spaces") << "   " << false << 0.0;
    QTest::newRow("spaces around 9600") << " 9600 " << true << 9600.0;
    QTest::newRow("1 2") << "1 2" << false << 0.0;
    // Only spaces are trimmed, so a leading tab makes the text no number.
    QTest::newRow("tab is not trimmed") << "\t5" << false << 0.0;
    QTest::newRow("&hFF") << "&hFF" << true << 255.0;
    // The &h form keeps its 16-bit sign here too: FFFF is -1.
    QTest::newRow("&hFFFF") << "&hFFFF" << true << -1.0;
    QTest::newRow("bare &h") << "&h" << false << 0.0;
    QTest::newRow("+7") << "+7" << true << 7.0;
    QTest::newRow("-.5") << "-.5" << true << -0.5;
    // A trailing point is accepted, but a point without digits and an exponent without digits are
    // not.
    QTest::newRow("1.") << "1." << true << 1.0;
    QTest::newRow("lone point") << "." << false << 0.0;
    QTest::newRow("1e3") << "1e3" << true << 1000.0;
    QTest::newRow("1e") << "1e" << false << 0.0;
    QTest::newRow("non-ASCII after 5") << "5\u00B0" << false << 0.0;
    // clang-format on
}

void TestFrames::strictNumber() {
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    QFETCH(double, value);
    const auto got = StrictNumber(text.toStdString());
    QCOMPARE(got.has_value(), isNumber);
    if (isNumber) QCOMPARE(*got, value);
}

// ToByte rounds half to even and accepts only results from 0 to 255.
void TestFrames::toByte_data() {
    // clang-format off
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("byte");  // -1: no byte
    QTest::newRow("14.5 -> 14") << 14.5 << 14;
    QTest::newRow("15.5 -> 16") << 15.5 << 16;
    QTest::newRow("0.5 -> 0") << 0.5 << 0;
    QTest::newRow("1.5 -> 2") << 1.5 << 2;
    QTest::newRow("2.5 -> 2") << 2.5 << 2;
    QTest::newRow("-0.4 -> 0") << -0.4 << 0;
    // -0.5 rounds to zero and is accepted, while -0.6 rounds to -1 and is refused.
    QTest::newRow("-0.5 -> 0") << -0.5 << 0;
    QTest::newRow("-0.6 -> nothing") << -0.6 << -1;
    QTest::newRow("255.4 -> 255") << 255.4 << 255;
    // 255.5 rounds to the even 256, one past the largest byte.
    QTest::newRow("255.5 -> 256, nothing") << 255.5 << -1;
    QTest::newRow("300 -> nothing") << 300.0 << -1;
    QTest::newRow("inf -> nothing") << kInf << -1;
    QTest::newRow("-inf -> nothing") << -kInf << -1;
    QTest::newRow("nan -> nothing") << kNaN << -1;
    // clang-format on
}

void TestFrames::toByte() {
    QFETCH(double, x);
    QFETCH(int, byte);
    const auto got = ToByte(x);
    QCOMPARE(got ? int(*got) : -1, byte);
}

// HexValue reads hex digits from the start, stops at the first other character, and takes four
// digits as signed 16-bit. FF9C is 65436, and 65436 - 65536 = -100.
void TestFrames::hexValue_data() {
    // clang-format off
    QTest::addColumn<QString>("chars");
    QTest::addColumn<double>("value");
    QTest::newRow("FFFF") << "FFFF" << -1.0;
    QTest::newRow("FF9C is -100") << "FF9C" << -100.0;
    QTest::newRow("FF") << "FF" << 255.0;
    QTest::newRow("1G") << "1G" << 1.0;
    QTest::newRow("G1") << "G1" << 0.0;
    QTest::newRow("nothing") << "" << 0.0;
    // clang-format on
}

void TestFrames::hexValue() {
    QFETCH(QString, chars);
    QFETCH(double, value);
    QCOMPARE(HexValue(chars.toStdString()), value);
}

// Hex4 takes a strict number, rounds it half to even, and gives four upper-case hex digits for 0
// to 65535. For example 9600 becomes 2580 and 300 becomes 012C.
void TestFrames::hex4_data() {
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");  // empty: nothing
    QTest::newRow("1") << "1" << "0001";
    QTest::newRow("10") << "10" << "000A";
    QTest::newRow("300") << "300" << "012C";
    QTest::newRow(" 9600 ") << " 9600 " << "2580";
    QTest::newRow("19200") << "19200" << "4B00";
    QTest::newRow("65535") << "65535" << "FFFF";
    QTest::newRow("2.5 ties to 2") << "2.5" << "0002";
    QTest::newRow("-0.4 is 0") << "-0.4" << "0000";
    QTest::newRow("65535.5 ties to 65536") << "65535.5" << "";
    QTest::newRow("-1") << "-1" << "";
    // The &h form reads FFFF as -1, which is below 0 and so has no four-digit form.
    QTest::newRow("&hFFFF is -1") << "&hFFFF" << "";
    QTest::newRow("1e999") << "1e999" << "";
    // "12abc" is refused because Hex4 reads strictly.
    QTest::newRow("12abc") << "12abc" << "";
    QTest::newRow("empty") << "" << "";
    // clang-format on
}

void TestFrames::hex4() {
    QFETCH(QString, text);
    QFETCH(QString, hex);
    // value_or("") turns "nothing" into the empty text that the rows use for it.
    QCOMPARE(QString::fromStdString(Hex4(text.toStdString()).value_or("")), hex);
}

// The spaced form ends every byte with a space, the compact form has no separator, and both are
// empty when there are no bytes.
void TestFrames::hexTexts_data() {
    // clang-format off
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("spaced");
    QTest::addColumn<QString>("compact");
    QTest::newRow("no bytes") << QByteArray() << "" << "";
    QTest::newRow("01 03") << QByteArray::fromHex("0103") << "01 03 " << "0103";
    QTest::newRow("00 0F A0 FF") << QByteArray::fromHex("000FA0FF") << "00 0F A0 FF " << "000FA0FF";
    // clang-format on
}

void TestFrames::hexTexts() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, spaced);
    QFETCH(QString, compact);
    const std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
    QCOMPARE(QString::fromStdString(spacedHex(v)), spaced);
    QCOMPARE(QString::fromStdString(compactHex(v)), compact);
}

void TestFrames::decimalTexts() {
    QCOMPARE(QString::fromStdString(decimalText(0)), QString("0"));
    QCOMPARE(QString::fromStdString(decimalText(16)), QString("16"));
    QCOMPARE(QString::fromStdString(decimalText(-1)), QString("-1"));
}

// Most rows are built as n / 10.0, as a value counted in tenths would be.
void TestFrames::oneDecimalText_data() {
    // clang-format off
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0.0";
    QTest::newRow("25.3") << 253 / 10.0 << "25.3";
    QTest::newRow("-0.1") << -1 / 10.0 << "-0.1";
    QTest::newRow("-10") << -100 / 10.0 << "-10.0";
    QTest::newRow("3276.7") << 32767 / 10.0 << "3276.7";
    // -0.04 rounds to 0.0 and shows no minus sign, and neither does a negative zero.
    QTest::newRow("-0.04 shows no minus") << -0.04 << "0.0";
    QTest::newRow("-0.0 shows no minus") << -0.0 << "0.0";
    // clang-format on
}

void TestFrames::oneDecimalText() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(frames::oneDecimalText(value)), text);
}

// Whole values from -32768 to 65535 give a high byte and a low byte, negatives in two's
// complement. That makes -1 and 65535 the same FF FF.
void TestFrames::splitField16_data() {
    // clang-format off
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("bytes");  // empty: nothing
    QTest::newRow("300") << 300.0 << "01 2C ";
    QTest::newRow("-1") << -1.0 << "FF FF ";
    QTest::newRow("-32768") << -32768.0 << "80 00 ";
    QTest::newRow("65535") << 65535.0 << "FF FF ";
    QTest::newRow("65536") << 65536.0 << "";
    QTest::newRow("-32769") << -32769.0 << "";
    // Fractional values, NaN and values past either end give nothing.
    QTest::newRow("1.5 is not whole") << 1.5 << "";
    QTest::newRow("nan") << kNaN << "";
    // clang-format on
}

void TestFrames::splitField16() {
    QFETCH(double, value);
    QFETCH(QString, bytes);
    const auto got = frames::splitField16(value);
    // The pair holds the high byte first, the order in which it goes into a frame.
    QCOMPARE(got ? shown({got->first, got->second}) : QString(), bytes);
}

// ---- request frames ----

void TestFrames::manualRead_data() {
    // clang-format off
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("frame");
    QTest::newRow("initial entries, 16 -> 3") << "01" << "16" << "00" << "4"
        << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("address 300") << "1" << "3" << "300" << "4" << "01 03 01 2C 00 04 84 3C ";
    QTest::newRow("address 384") << "1" << "3" << "384" << "4" << "01 03 01 80 00 04 44 1D ";
    // The &h form reads as -1, which still fills the address as FF FF.
    QTest::newRow("address &hFFFF") << "1" << "3" << "&hFFFF" << "4" << "01 03 FF FF 00 04 44 2D ";
    QTest::newRow("address 2.5 ties to 2") << "1" << "3" << "2.5" << "4"
        << "01 03 00 02 00 04 E5 C9 ";
    QTest::newRow("count 20 -> 14") << "1" << "3" << "0" << "20" << "01 03 00 00 00 0E C4 0E ";
    QTest::newRow("count 0 -> 1") << "1" << "3" << "0" << "0" << "01 03 00 00 00 01 84 0A ";
    QTest::newRow("count 0.4 -> 1") << "1" << "3" << "0" << "0.4" << "01 03 00 00 00 01 84 0A ";
    QTest::newRow("count 4 with trailing text") << "1" << "3" << "0" << "4abc" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("function 1") << "1" << "1" << "0" << "4" << "01 01 00 00 00 04 3D C9 ";
    QTest::newRow("function 2") << "1" << "2" << "0" << "4" << "01 02 00 00 00 04 79 C9 ";
    QTest::newRow("function 3") << "1" << "3" << "0" << "4" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("function 4") << "1" << "4" << "0" << "4" << "01 04 00 00 00 04 F1 C9 ";
    QTest::newRow("function 0 -> 3") << "1" << "0" << "0" << "4" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("function 5 -> 3") << "1" << "5" << "0" << "4" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("function 255 -> 3") << "1" << "255" << "0" << "4" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("station 0 -> 1") << "0" << "3" << "0" << "4" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("station -0 -> 1") << "-0" << "3" << "0" << "4" << "01 03 00 00 00 04 44 09 ";
    QTest::newRow("station &h10") << "&h10" << "3" << "0" << "4" << "10 03 00 00 00 04 47 48 ";
    QTest::newRow("station 247") << "247" << "3" << "0" << "4" << "F7 03 00 00 00 04 50 9F ";
    // clang-format on
}

void TestFrames::manualRead() {
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(QString, frame);
    // A read never uses the data entry, so the same data text is passed every time.
    const auto result = manualReadFrame(entriesFrom(station, function, address, count, "FFFF\\"));
    QVERIFY(result.ok());
    QCOMPARE(shown(result.frame), frame);
}

// Unlike the manual read, a poll keeps station 0 as 00, takes an address with spaces round it, and
// reads 1e2 as 100 (64).
void TestFrames::poll_data() {
    // clang-format off
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("frame");
    QTest::newRow("station 0 stays 0") << "0" << "00" << "4" << "00 03 00 00 00 04 45 D8 ";
    QTest::newRow("count 0 -> 1") << "0" << "0" << "0" << "00 03 00 00 00 01 85 DB ";
    QTest::newRow("count 0.4 -> 1") << "0" << "0" << "0.4" << "00 03 00 00 00 01 85 DB ";
    QTest::newRow("count 20 -> 14") << "0" << "0" << "20" << "00 03 00 00 00 0E C5 DF ";
    QTest::newRow("address with spaces") << "0" << " 10 " << "4" << "00 03 00 0A 00 04 65 DA ";
    QTest::newRow("address &hFF") << "0" << "&hFF" << "4" << "00 03 00 FF 00 04 75 E8 ";
    QTest::newRow("station 1, address 1e2") << "1" << "1e2" << "4" << "01 03 00 64 00 04 05 D6 ";
    // clang-format on
}

void TestFrames::poll() {
    QFETCH(QString, station);
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(QString, frame);
    // The function entry plays no part: a poll always reads holding registers.
    const auto result = pollFrame(entriesFrom(station, "16", address, count, "FFFF\\"));
    QVERIFY(result.ok());
    QCOMPARE(shown(result.frame), frame);
}

// The probe is always station 0, function 3, address 4, count 2, the same bytes as the check-code
// row.
void TestFrames::searchProbe() {
    QCOMPARE(shown(searchProbeFrame()), QString("00 03 00 04 00 02 84 1B "));
}

// Function 16 frames are station, 10, address, count, byte count (twice the count), the words,
// then the check code. Two words make 7 + 4 + 2 = 13 bytes. Functions 3, 4 and 6 become one 8-byte
// function 6 write to station 0 carrying the first word. Other functions keep the multi-word form.
void TestFrames::write_data() {
    // clang-format off
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("parameters");
    QTest::addColumn<QString>("frame");
    QTest::newRow("13 bytes, two words") << "1" << "16" << "10" << "2" << "0001\\2580" << false
        << "01 10 00 0A 00 02 04 00 01 25 80 39 20 ";
    QTest::newRow("function 3 -> single write to station 0") << "01" << "3" << "00" << "4"
        << "FFFF\\" << false << "00 06 00 00 FF FF 89 AB ";
    QTest::newRow("single write ignores station 300") << "300" << "6" << "0" << "4" << "FFFF\\"
        << false << "00 06 00 00 FF FF 89 AB ";
    QTest::newRow("single write, parameters") << "1" << "4" << "5" << "2" << "1234\\" << true
        << "00 06 00 05 12 34 95 6D ";
    QTest::newRow("function 5 sent as is") << "1" << "5" << "0" << "2" << "0001" << false
        << "01 05 00 00 00 02 04 00 01 00 00 B3 EA ";
    QTest::newRow("function 7 sent as is") << "1" << "7" << "0" << "1" << "00FF" << false
        << "01 07 00 00 00 01 02 00 FF A6 FA ";
    QTest::newRow("function 255 sent as is") << "1" << "255" << "0" << "1" << "00FF" << false
        << "01 FF 00 00 00 01 02 00 FF A8 18 ";
    QTest::newRow("second word missing -> 00 00") << "1" << "16" << "0" << "2" << "0001" << false
        << "01 10 00 00 00 02 04 00 01 00 00 A2 6F ";
    // A count of 0 still sends one word, but 0.4 rounds to 0 before the count rule, giving byte
    // count 00 and 7 + 0 + 2 = 9 bytes.
    QTest::newRow("count 0 -> one word") << "1" << "16" << "0" << "0" << "0001" << false
        << "01 10 00 00 00 01 02 00 01 67 90 ";
    QTest::newRow("count 0.4 -> no words, 9 bytes") << "1" << "16" << "0" << "0.4" << "0001"
        << false << "01 10 00 00 00 00 00 09 50 ";
    QTest::newRow("station 0 -> 1") << "0" << "16" << "0" << "1" << "0001" << false
        << "01 10 00 00 00 01 02 00 01 67 90 ";
    // With the parameter flag the frame goes to station 0 whatever station is typed.
    QTest::newRow("parameters go to station 0") << "5" << "16" << "4" << "2" << "0001\\2580" << true
        << "00 10 00 04 00 02 04 00 01 25 80 BC 50 ";
    QTest::newRow("data trimmed of spaces") << "1" << "16" << "0" << "2" << "  0000\\2580  "
        << false << "01 10 00 00 00 02 04 00 00 25 80 E8 9F ";
    // Words are read at fixed character positions five characters apart. "é" fills the separator
    // position as one character, so ABCD is still the second word although UTF-8 stores "é" in two
    // bytes.
    QTest::newRow("positions count characters, not bytes") << "1" << "16" << "0" << "2"
        << "0001\u00E9" "ABCD" << false << "01 10 00 00 00 02 04 00 01 AB CD 1C CA ";
    QTest::newRow("lower-case hex") << "1" << "16" << "0" << "1" << "abcd" << false
        << "01 10 00 00 00 01 02 AB CD 18 F5 ";
    QTest::newRow("eight words, 25 bytes") << "1" << "16" << "0" << "8"
        << "0001\\0002\\0003\\0004\\0005\\0006\\0007\\0008" << false
        << "01 10 00 00 00 08 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 8F 0C ";
    // clang-format on
}

void TestFrames::write() {
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(QString, data);
    QFETCH(bool, parameters);
    QFETCH(QString, frame);
    const auto result =
        writeFrame(entriesFrom(station, function, address, count, data), parameters);
    QVERIFY(result.ok());
    QCOMPARE(shown(result.frame), frame);
    // Among these rows only the single writes are 8 bytes long; the shortest multi-word frame is
    // 9.
    QCOMPARE(isSingleRegisterWrite(result.frame), result.frame.size() == 8);
}

// Each row names a builder and the refusal expected, a field paired with a problem.
void TestFrames::refusals_data() {
    // clang-format off
    QTest::addColumn<int>("builder");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<Refusal>("refusal");
    const Refusal station{Field::Station, Problem::OutOfRange};
    const Refusal function{Field::Function, Problem::OutOfRange};
    const Refusal address{Field::Address, Problem::OutOfRange};
    const Refusal count{Field::Count, Problem::OutOfRange};
    const Refusal notANumber{Field::Address, Problem::NotANumber};
    const Refusal tooMany{Field::Count, Problem::TooManyWords};

    QTest::newRow("read: station 300") << int(ManualRead) << "300" << "3" << "0" << "4" << station;
    QTest::newRow("read: station 1e999") << int(ManualRead) << "1e999" << "3" << "0" << "4"
        << station;
    QTest::newRow("read: function -1") << int(ManualRead) << "1" << "-1" << "0" << "4"
        << Refusal{Field::Function, Problem::Negative};
    QTest::newRow("read: function 300") << int(ManualRead) << "1" << "300" << "0" << "4"
        << function;
    QTest::newRow("read: address 65536") << int(ManualRead) << "1" << "3" << "65536" << "4"
        << address;
    // A typed decimal below zero is Negative, even where the &h form of the same value is
    // accepted.
    QTest::newRow("read: address -32769") << int(ManualRead) << "1" << "3" << "-32769" << "4"
        << Refusal{Field::Address, Problem::Negative};
    QTest::newRow("read: address &h10000000000") << int(ManualRead) << "1" << "3" << "&h10000000000"
        << "4" << address;
    // A read count of 20 is held to 14, but 256 is refused as out of range.
    QTest::newRow("read: count 256") << int(ManualRead) << "1" << "3" << "0" << "256" << count;

    QTest::newRow("poll: station -1") << int(Poll) << "-1" << "3" << "0" << "4"
        << Refusal{Field::Station, Problem::Negative};
    QTest::newRow("poll: station 256") << int(Poll) << "256" << "3" << "0" << "4" << station;
    QTest::newRow("poll: address 12abc") << int(Poll) << "1" << "3" << "12abc" << "4" << notANumber;
    QTest::newRow("poll: address empty") << int(Poll) << "1" << "3" << "" << "4" << notANumber;
    // Polls accept only addresses up to 255. The &h form of -1 counts as out of range here, not as
    // Negative.
    QTest::newRow("poll: address 256") << int(Poll) << "1" << "3" << "256" << "4" << address;
    QTest::newRow("poll: address -1") << int(Poll) << "1" << "3" << "-1" << "4"
        << Refusal{Field::Address, Problem::Negative};
    QTest::newRow("poll: address &hFFFF") << int(Poll) << "1" << "3" << " &hFFFF " << "4" << address;
    QTest::newRow("poll: count -1") << int(Poll) << "1" << "3" << "0" << "-1"
        << Refusal{Field::Count, Problem::Negative};
    QTest::newRow("poll: count 300") << int(Poll) << "1" << "3" << "0" << "300" << count;

    QTest::newRow("write: function -1") << int(DataWrite) << "1" << "-1" << "0" << "2"
        << Refusal{Field::Function, Problem::Negative};
    QTest::newRow("write: function 256") << int(DataWrite) << "1" << "256" << "0" << "2"
        << function;
    QTest::newRow("write: station 300") << int(DataWrite) << "300" << "16" << "0" << "2" << station;
    QTest::newRow("write: address 256") << int(DataWrite) << "1" << "16" << "256" << "2" << address;
    QTest::newRow("write: count -1") << int(DataWrite) << "1" << "16" << "0" << "-1"
        << Refusal{Field::Count, Problem::Negative};
    QTest::newRow("write: count 256") << int(DataWrite) << "1" << "16" << "0" << "256" << count;
    // Eight words is the most a data write takes, so a count of 9 is TooManyWords.
    QTest::newRow("write: count 9") << int(DataWrite) << "1" << "16" << "0" << "9" << tooMany;
    QTest::newRow("single write: address -1") << int(DataWrite) << "1" << "3" << "-1" << "2"
        << Refusal{Field::Address, Problem::Negative};
    // With the parameter flag, station 300 is not the refusal named; the count is.
    QTest::newRow("parameters: count 9") << int(ParameterWrite) << "300" << "16" << "4" << "9"
        << tooMany;

    // Entries that hold no number, or a negative one, were sent as a value nobody typed.
    const auto none = [](Field f) { return Refusal{f, Problem::NotANumber}; };
    const auto negative = [](Field f) { return Refusal{f, Problem::Negative}; };
    QTest::newRow("read: station empty") << int(ManualRead) << "" << "3" << "0" << "14" << none(Field::Station);
    QTest::newRow("read: station spaces") << int(ManualRead) << "   " << "3" << "0" << "14" << none(Field::Station);
    QTest::newRow("read: station 中文") << int(ManualRead) << QStringLiteral("中文") << "3" << "0" << "14" << none(Field::Station);
    QTest::newRow("read: station -1") << int(ManualRead) << "-1" << "3" << "0" << "14" << negative(Field::Station);
    QTest::newRow("read: station -0.4") << int(ManualRead) << "-0.4" << "3" << "0" << "14" << negative(Field::Station);
    // &hFFFF reads as -1 but is reported as out of range, not Negative, as it is for other
    // entries.
    QTest::newRow("read: station &hFFFF") << int(ManualRead) << "&hFFFF" << "3" << "0" << "14" << station;
    QTest::newRow("read: station bare &h") << int(ManualRead) << "&h" << "3" << "0" << "14" << none(Field::Station);
    QTest::newRow("read: function abc") << int(ManualRead) << "1" << "abc" << "0" << "14" << none(Field::Function);
    QTest::newRow("read: address empty") << int(ManualRead) << "1" << "3" << "" << "14" << none(Field::Address);
    QTest::newRow("read: address -1") << int(ManualRead) << "1" << "3" << "-1" << "14" << negative(Field::Address);
    QTest::newRow("read: count empty") << int(ManualRead) << "1" << "3" << "0" << "" << none(Field::Count);
    QTest::newRow("read: count 中文") << int(ManualRead) << "1" << "3" << "0" << QStringLiteral("中文") << none(Field::Count);
    QTest::newRow("read: count -1") << int(ManualRead) << "1" << "3" << "0" << "-1" << negative(Field::Count);
    QTest::newRow("read: count &hFFFF") << int(ManualRead) << "1" << "3" << "0" << "&hFFFF" << count;
    QTest::newRow("poll: station empty") << int(Poll) << "" << "3" << "0" << "4" << none(Field::Station);
    QTest::newRow("poll: station 中文") << int(Poll) << QStringLiteral("中文") << "3" << "0" << "4" << none(Field::Station);
    QTest::newRow("poll: count spaces") << int(Poll) << "1" << "3" << "0" << "  " << none(Field::Count);
    QTest::newRow("write: function empty") << int(DataWrite) << "1" << "" << "0" << "2" << none(Field::Function);
    QTest::newRow("write: station 中文") << int(DataWrite) << QStringLiteral("中文") << "16" << "0" << "2" << none(Field::Station);
    QTest::newRow("write: station -1") << int(DataWrite) << "-1" << "16" << "0" << "2" << negative(Field::Station);
    QTest::newRow("write: address abc") << int(DataWrite) << "1" << "16" << "abc" << "2" << none(Field::Address);
    QTest::newRow("write: address -1") << int(DataWrite) << "1" << "16" << "-1" << "2" << negative(Field::Address);
    QTest::newRow("write: count empty") << int(DataWrite) << "1" << "16" << "0" << "" << none(Field::Count);
    QTest::newRow("single write: address empty") << int(DataWrite) << "1" << "6" << "" << "2" << none(Field::Address);
    // The station entry is blank in this row, yet the refusal named is the count's.
    QTest::newRow("parameters: count -2") << int(ParameterWrite) << "" << "16" << "4" << "-2" << negative(Field::Count);
    // clang-format on
}

// A refused build must leave the frame empty and name the row's field and problem.
void TestFrames::refusals() {
    QFETCH(int, builder);
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(Refusal, refusal);
    const auto result = build(builder, entriesFrom(station, function, address, count, "FFFF\\"));
    QVERIFY(!result.ok());
    QVERIFY(result.frame.empty());
    QVERIFY(result.refusal == refusal);
}

// word is the zero-based position of the bad word. typed is the four-character slot as typed, so
// "100,200" fails at word 0 with "100,".
void TestFrames::dataWordsMustBeHex_data() {
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("typed");
    // clang-format off
    QTest::newRow("decimal with a comma") << "16" << "2" << "100,200" << 0 << "100,";
    QTest::newRow("letters") << "16" << "1" << "xyz" << 0 << "xyz";
    QTest::newRow("G in the second word") << "16" << "2" << "0001\\00G2" << 1 << "00G2";
    // A second word shorter than four characters is refused, while a word left out entirely
    // becomes 00 00.
    QTest::newRow("second word cut short") << "16" << "2" << "0001\\12" << 1 << "12";
    QTest::newRow("non-ASCII digit") << "16" << "1" << "\u00E9" "001" << 0 << "\u00E9" "001";
    // The single write takes the first four characters as typed, so the leading space is part of
    // the word.
    QTest::newRow("single write, leading space") << "6" << "1" << " FFFF" << 0 << " FFF";
    QTest::newRow("single write, 1G") << "3" << "1" << "001G" << 0 << "001G";
    // clang-format on
}

void TestFrames::dataWordsMustBeHex() {
    QFETCH(QString, function);
    QFETCH(QString, count);
    QFETCH(QString, data);
    QFETCH(int, word);
    QFETCH(QString, typed);
    // The data write and the parameter write must refuse in the same way.
    for (bool parameters : {false, true}) {
        const auto result = writeFrame(entriesFrom("1", function, "0", count, data), parameters);
        QVERIFY(!result.ok());
        QVERIFY(result.frame.empty());
        QCOMPARE(int(result.refusal->problem), int(Problem::NotHexWord));
        QCOMPARE(result.refusal->word, word);
        QCOMPARE(QString::fromStdString(result.refusal->text), typed);
    }
}

// Data that is blank or only spaces is refused as NoData rather than sent as zeros, for multi-word
// and single writes alike.
void TestFrames::blankDataIsNoWrite_data() {
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("data");
    // clang-format off
    QTest::newRow("16, blank") << "16" << "2" << "";
    QTest::newRow("16, spaces") << "16" << "2" << "    ";
    QTest::newRow("6, blank") << "6" << "1" << "";
    QTest::newRow("6, spaces") << "6" << "1" << "  ";
    QTest::newRow("3 (sent as 6), blank") << "3" << "1" << "";
    // clang-format on
}

void TestFrames::blankDataIsNoWrite() {
    QFETCH(QString, function);
    QFETCH(QString, count);
    QFETCH(QString, data);
    for (bool parameters : {false, true}) {
        const auto result = writeFrame(entriesFrom("5", function, "4", count, data), parameters);
        QVERIFY(!result.ok());
        QVERIFY(result.frame.empty());
        QCOMPARE(int(result.refusal->problem), int(Problem::NoData));
        QCOMPARE(int(result.refusal->field), int(Field::Data));
    }
    // One word typed is enough: the words past it are 0, as ever.
    QVERIFY(writeFrame(entriesFrom("5", function, "4", count, "0001"), false).ok());
}

// ---- answers known by their length ----

Q_DECLARE_METATYPE(frames::AnswerShape)

void TestFrames::answerShapes_data() {
    // Each row gives the request sent, the bytes received so far, and the shape expected. Whole
    // means the exact answer with a good check code. Damaged means the right length with a bad
    // check code. Beginning means a prefix that fits the answer. Other covers everything else.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<AnswerShape>("shape");
    // Four registers expect an answer of 3 + 8 + 2 = 13 bytes, with byte count 08.
    const QByteArray read4 = "0103000000044409";
    const QByteArray probe = "00030004000284 1B";
    const QByteArray write2 = "011000040002040007 4B00 FFFF";  // check code not looked at
    // clang-format off
    QTest::newRow("read: whole") << read4 << QByteArray("01030800FAFF9C0000271011F7") << AnswerShape::Whole;
    QTest::newRow("read: bad check code") << read4 << QByteArray("01030800FAFF9C0000271011F8") << AnswerShape::Damaged;
    QTest::newRow("read: station only") << read4 << QByteArray("01") << AnswerShape::Beginning;
    QTest::newRow("read: up to the byte count") << read4 << QByteArray("010308") << AnswerShape::Beginning;
    QTest::newRow("read: 12 of 13") << read4 << QByteArray("01030800FAFF9C0000271011") << AnswerShape::Beginning;
    // A byte count of 06 is not 2 × 4 = 8, so the answer cannot be this request's.
    QTest::newRow("read: byte count not the request's") << read4 << QByteArray("010306") << AnswerShape::Other;
    QTest::newRow("read: other station") << read4 << QByteArray("02") << AnswerShape::Other;
    QTest::newRow("read: other function") << read4 << QByteArray("0104") << AnswerShape::Other;
    // One byte past the 13 expected is Other, not Whole.
    QTest::newRow("read: longer than the answer") << read4 << QByteArray("01030800FAFF9C0000271011F700") << AnswerShape::Other;
    // An exception answer is station, the function with its top bit set (83), a code and the check
    // code: 5 bytes in all.
    QTest::newRow("exception: whole") << read4 << QByteArray("018302C0F1") << AnswerShape::Whole;
    QTest::newRow("exception: beginning") << read4 << QByteArray("018302") << AnswerShape::Beginning;
    // The probe goes to station 0, so an answer from any station is taken.
    QTest::newRow("probe: any station answers") << probe << QByteArray("010304000125 80B0C3") << AnswerShape::Whole;
    QTest::newRow("probe: station 7 beginning") << probe << QByteArray("0703") << AnswerShape::Beginning;
    QTest::newRow("write 16: whole") << write2 << QByteArray("011000040002 0009") << AnswerShape::Whole;
    QTest::newRow("write 16: 7 of 8") << write2 << QByteArray("01100004000200") << AnswerShape::Beginning;
    QTest::newRow("write 6: whole echo") << QByteArray("00060000FFFF89AB") << QByteArray("00060000FFFF89AB") << AnswerShape::Whole;
    // Function 5 has no known answer length, so even a prefix of it is Other.
    QTest::newRow("function 5: length unknown") << QByteArray("01050000000100000000") << QByteArray("010500") << AnswerShape::Other;
    // Ten coils need two bytes (10 / 8 rounded up), so byte count 02 fits.
    QTest::newRow("coils: 10 coils in 2 bytes") << QByteArray("0101000000 0A BC0D") << QByteArray("010102") << AnswerShape::Beginning;
    // Nothing received is Other, not Beginning.
    QTest::newRow("nothing received") << read4 << QByteArray() << AnswerShape::Other;
    // clang-format on
}

void TestFrames::answerShapes() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(AnswerShape, shape);
    QCOMPARE(answerShape(bytesOf(request), bytesOf(received)), shape);
}

void TestFrames::everyPrefixOfAnAnswerIsABeginning() {
    // 14 registers at 9600 baud: the answer an adapter hands over in pieces.
    std::vector<std::uint8_t> answer{0x01, 0x03, 28};
    for (int i = 0; i < 28; ++i) answer.push_back(static_cast<std::uint8_t>(i * 7));
    appendCRC(answer);
    const auto request = bytesOf("0103000000 0E C40E");
    for (std::size_t n = 1; n < answer.size(); ++n)
        QCOMPARE(answerShape(request, std::span(answer).first(n)), AnswerShape::Beginning);
    QCOMPARE(answerShape(request, answer), AnswerShape::Whole);
}

// ---- MODBUS TCP (MBAP) ----

void TestFrames::requestAdus_data() {
    // clang-format off
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QByteArray>("adu");  // empty: nothing may be sent
    QTest::newRow("01 03 00 00 00 0E, tid 1")
        << QByteArray::fromHex("01030000000EC40E") << 1 << QByteArray::fromHex("000100000006" "01" "030000000E");
    QTest::newRow("write 16, tid 0xABCD")
        << QByteArray::fromHex("0110000A000204000125803920") << 0xABCD
        << QByteArray::fromHex("ABCD0000000B" "01" "10000A00020400012580");
    QTest::newRow("unit 0, tid 65535")
        << QByteArray::fromHex("000300040002841B") << 65535 << QByteArray::fromHex("FFFF00000006" "00" "0300040002");
    QTest::newRow("bad check code") << QByteArray::fromHex("01030000000EC40F") << 1 << QByteArray();
    QTest::newRow("too short") << QByteArray::fromHex("0103") << 1 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 1 << QByteArray();
    // clang-format on
}

void TestFrames::requestAdus() {
    QFETCH(QByteArray, rtu);
    QFETCH(int, transaction);
    QFETCH(QByteArray, adu);
    const std::vector<std::uint8_t> frame(rtu.begin(), rtu.end());
    // The rows keep transaction between 0 and 65535, so the cast loses nothing.
    const auto made = mbap::requestAdu(frame, static_cast<std::uint16_t>(transaction));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(made.data()), qsizetype(made.size())), adu);
}

void TestFrames::streamCutIntoAdus_data() {
    // The stream as it arrives in pieces ("|" between reads), and what the reader gives after
    // the last piece: "tid/unit/pdu" per ADU, "garbage(n)" for n bytes dropped.
    QTest::addColumn<QString>("pieces");
    // Each ADU is written as transaction/unit/PDU, with the PDU in upper-case hex.
    QTest::addColumn<QStringList>("items");
    // left is the number of bytes the reader still holds after the last piece, for example the 3
    // bytes of "0008 00".
    QTest::addColumn<int>("left");
    const QString answer = "0007 0000 0005 01 0302000A";
    QTest::newRow("one whole") << answer << QStringList{"7/1/0302000A"} << 0;
    QTest::newRow("cut in the header") << "0007 00|00 0005 01 0302000A" << QStringList{"7/1/0302000A"} << 0;
    QTest::newRow("cut in the PDU") << "0007 0000 0005 01 03|02000A" << QStringList{"7/1/0302000A"} << 0;
    QTest::newRow("two in one read") << answer + " 0008 0000 0003 02 830B"
                                     << QStringList{"7/1/0302000A", "8/2/830B"} << 0;
    QTest::newRow("one and the next's start") << answer + " 0008 00" << QStringList{"7/1/0302000A"} << 3;
    // A protocol id other than 0 throws away the whole buffered ADU as garbage.
    QTest::newRow("protocol id 1") << "0007 0001 0005 01 0302000A" << QStringList{"garbage(11)"} << 0;
    // Four bytes, enough to see the protocol id, are dropped at once without waiting for the rest
    // of the header.
    QTest::newRow("told at once, not after a header") << "0007 0001" << QStringList{"garbage(4)"} << 0;
    // A length field of 0 or 00FF is refused as soon as the header is in, dropping all 7 header
    // bytes.
    QTest::newRow("length 0") << "0007 0000 0000 01" << QStringList{"garbage(7)"} << 0;
    QTest::newRow("length 255") << "0007 0000 00FF 01" << QStringList{"garbage(7)"} << 0;
    QTest::newRow("RTU frame, not MBAP") << "01 03 02 00 0A 38 43" << QStringList{"garbage(7)"} << 0;
    QTest::newRow("garbage, then an ADU in the next read")
        << "4142 4344 45|" + answer << QStringList{"garbage(5)", "7/1/0302000A"} << 0;
}

// Feeds each piece in turn and drains next() until it gives nothing, so an ADU cut across pieces
// appears once its last byte arrives.
void TestFrames::streamCutIntoAdus() {
    QFETCH(QString, pieces);
    QFETCH(QStringList, items);
    QFETCH(int, left);
    mbap::AduReader reader;
    QStringList got;
    for (const QString& piece : pieces.split('|')) {
        reader.feed(bytesOf(piece.toLatin1()));
        while (auto item = reader.next()) {
            if (item->kind == mbap::AduReader::Item::Kind::Garbage) {
                got << QStringLiteral("garbage(%1)").arg(item->bytes.size());
                continue;
            }
            QByteArray pdu(reinterpret_cast<const char*>(item->adu.pdu.data()), qsizetype(item->adu.pdu.size()));
            got << QStringLiteral("%1/%2/%3").arg(item->adu.transaction).arg(item->adu.unit).arg(QString(pdu.toHex().toUpper()));
        }
    }
    QCOMPARE(got, items);
    QCOMPARE(int(reader.pending()), left);
}

// rtuFrame drops the transaction and builds unit, PDU and check code, which the answer check
// accepts as Whole for a one-register read. requestAdu with transaction 7 then rebuilds the
// header, length 5 = 1 unit + 4 PDU bytes.
void TestFrames::aduStandsForItsRtuFrame() {
    // The answer to 01 03 00 00 00 01, as the module would have sent it on the line.
    mbap::Adu adu{7, 1, {0x03, 0x02, 0x00, 0x0A}};
    const auto frame = mbap::rtuFrame(adu);
    QCOMPARE(shown(frame), QStringLiteral("01 03 02 00 0A 38 43 "));
    QVERIFY(checkCRC(frame));
    QCOMPARE(answerShape(bytesOf("010300000001 840A"), frame), AnswerShape::Whole);
    // And back: the PDU and the unit travel unchanged.
    const auto back = mbap::requestAdu(frame, 7);
    QCOMPARE(shown(back), QStringLiteral("00 07 00 00 00 05 01 03 02 00 0A "));
}

// No widgets are used, so this runs without a GUI application.
QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
