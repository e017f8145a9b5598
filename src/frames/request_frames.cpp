#include "frames/request_frames.h"

#include <string_view>
#include <utility>

#include "frames/conversions.h"
#include "frames/crc.h"

namespace frames {
namespace {

constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;
constexpr std::uint8_t kMaxReadCount = 14;
constexpr std::uint8_t kMaxWriteWords = 8;

FrameResult refuse(Field field, Problem problem) { return {{}, Refusal{field, problem}}; }

bool isHexDigit(std::string_view c) {
    return c.size() == 1 && ((c[0] >= '0' && c[0] <= '9') || (c[0] >= 'A' && c[0] <= 'F') ||
                             (c[0] >= 'a' && c[0] <= 'f'));
}

FrameResult closed(Frame frame) {
    appendCRC(frame);
    return {std::move(frame), std::nullopt};
}

// An entry's number for a frame field, or why it gives none. Without these refusals a blank,
// a word or a negative number was sent as some other value the technician never typed (a
// station of -1 as 1, a count of -1 as 1, an address of -1 as 65535).
struct Entered {
    double value = 0.0;
    std::optional<Refusal> refusal;
};

Entered entered(Field field, const std::string& text, bool sixteenBits = false) {
    const auto number = ReadLeadingNumber(text);
    if (!number) return {0.0, Refusal{field, Problem::NotANumber}};
    // -0.4 too: below zero as typed, whatever it would round to. "&hFFFF" reads as -1 but was
    // typed as a bit pattern: a 16-bit field sends it as FF FF, a byte cannot hold it.
    if (number->value < 0.0 && !number->hex) return {0.0, Refusal{field, Problem::Negative}};
    if (number->value < 0.0 && !sixteenBits) return {0.0, Refusal{field, Problem::OutOfRange}};
    return {number->value, std::nullopt};
}

// The station of a manual read or data write: 0 (and anything that rounds to it) is sent to
// station 1, as the broadcast station would get no answer.
std::optional<std::uint8_t> stationAtLeastOne(double value) {
    if (value < 1.0) return 1;
    return ToByte(value);
}

// The entry split into characters (UTF-8 sequences). A byte that does not start a
// well-formed sequence counts as one character of its own.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> chars;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        if (i + length > text.size()) length = 1;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        chars.push_back(text.substr(i, length));
        i += length;
    }
    return chars;
}

// HexValue of the characters first..first+count-1 (0-based); those past the end are absent.
double hexOfCharacters(const std::vector<std::string_view>& chars, std::size_t first,
                       std::size_t count) {
    std::string picked;
    for (std::size_t k = first; k < first + count && k < chars.size(); ++k) picked += chars[k];
    return HexValue(picked);
}

// Word `word` of the data text is the four characters from `first` on. A word wholly past the
// end of the text is 0 by design; one that is there must be four hex digits, or "100,200"
// would quietly write 1000 0000.
std::optional<Refusal> badWord(const std::vector<std::string_view>& chars, std::size_t first, int word) {
    if (first >= chars.size()) return std::nullopt;
    std::string typed;
    bool hex = first + 4 <= chars.size();
    for (std::size_t k = first; k < first + 4 && k < chars.size(); ++k) {
        typed += chars[k];
        hex = hex && isHexDigit(chars[k]);
    }
    if (hex) return std::nullopt;
    return Refusal{Field::Data, Problem::NotHexWord, word, typed};
}

std::string_view trimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

FrameResult singleRegisterWrite(const Entries& e, bool toStation) {
    // Station 0: the module answers there whatever its own address is. A script that names
    // its station (several modules on one line) writes to that one only.
    std::optional<std::uint8_t> station = 0;
    if (toStation) {
        const Entered stationEntry = entered(Field::Station, e.station);
        if (stationEntry.refusal) return {{}, stationEntry.refusal};
        station = stationAtLeastOne(stationEntry.value);
    }
    if (!station) return refuse(Field::Station, Problem::OutOfRange);
    const Entered addressEntry = entered(Field::Address, e.address);
    if (addressEntry.refusal) return {{}, addressEntry.refusal};
    const auto address = ToByte(addressEntry.value);
    if (!address) return refuse(Field::Address, Problem::OutOfRange);
    // A blank entry is no value: it would write 0000 to a register the technician never chose to clear.
    if (trimSpaces(e.data).empty()) return refuse(Field::Data, Problem::NoData);
    // The value is the first four characters as typed, not trimmed. Four hex digits at most
    // always give a signed 16-bit value, so the split cannot fail.
    const auto chars = characters(e.data);
    if (auto bad = badWord(chars, 0, 0)) return {{}, std::move(bad)};
    const auto value = splitField16(hexOfCharacters(chars, 0, 4));
    if (!value) return refuse(Field::Data, Problem::OutOfRange);
    return closed({*station, kWriteSingleRegister, 0, *address, value->first, value->second});
}

}  // namespace

FrameResult manualReadFrame(const Entries& e) {
    const Entered stationEntry = entered(Field::Station, e.station);
    if (stationEntry.refusal) return {{}, stationEntry.refusal};
    const auto station = stationAtLeastOne(stationEntry.value);
    if (!station) return refuse(Field::Station, Problem::OutOfRange);

    const Entered functionEntry = entered(Field::Function, e.function);
    if (functionEntry.refusal) return {{}, functionEntry.refusal};
    auto function = ToByte(functionEntry.value);
    if (!function) return refuse(Field::Function, Problem::OutOfRange);
    if (*function == 0 || *function > 4) function = kReadHoldingRegisters;

    // The only frame with a full 16-bit address; &HFFFF reads as -1 and is sent as FF FF.
    const Entered addressEntry = entered(Field::Address, e.address, true);
    if (addressEntry.refusal) return {{}, addressEntry.refusal};
    const auto address = splitField16(roundHalfEven(addressEntry.value));
    if (!address) return refuse(Field::Address, Problem::OutOfRange);

    const Entered countEntry = entered(Field::Count, e.count);
    if (countEntry.refusal) return {{}, countEntry.refusal};
    auto count = countEntry.value < 1.0 ? std::optional<std::uint8_t>(1) : ToByte(countEntry.value);
    if (!count) return refuse(Field::Count, Problem::OutOfRange);
    if (*count > kMaxReadCount) count = kMaxReadCount;

    return closed({*station, *function, address->first, address->second, 0, *count});
}

FrameResult pollFrame(const Entries& e) {
    const Entered stationEntry = entered(Field::Station, e.station);
    if (stationEntry.refusal) return {{}, stationEntry.refusal};
    const auto station = ToByte(stationEntry.value);
    if (!station) return refuse(Field::Station, Problem::OutOfRange);

    const auto addressValue = StrictNumber(e.address);
    if (!addressValue) return refuse(Field::Address, Problem::NotANumber);
    const bool hexAddress = trimSpaces(e.address).starts_with('&');
    if (*addressValue < 0.0 && !hexAddress) return refuse(Field::Address, Problem::Negative);
    const auto address = ToByte(*addressValue);
    if (!address) return refuse(Field::Address, Problem::OutOfRange);

    const Entered countEntry = entered(Field::Count, e.count);
    if (countEntry.refusal) return {{}, countEntry.refusal};
    auto count = ToByte(countEntry.value);
    if (!count) return refuse(Field::Count, Problem::OutOfRange);
    if (*count == 0) count = 1;
    if (*count > kMaxReadCount) count = kMaxReadCount;

    return closed({*station, kReadHoldingRegisters, 0, *address, 0, *count});
}

bool readCountLimited(const Entries& e) {
    const auto count = ToByte(ReadNumber(e.count));
    return count && *count > kMaxReadCount;
}

Frame searchProbeFrame() {
    // Station 0 reaches the module whatever its address; registers 4 and 5 are its
    // station address and baud rate.
    Frame frame{0, kReadHoldingRegisters, 0, 4, 0, 2};
    appendCRC(frame);
    return frame;
}

FrameResult writeFrame(const Entries& e, bool communicationParameters, bool singleToStation) {
    // The function decides the layout, so it is judged before the station.
    const Entered functionEntry = entered(Field::Function, e.function);
    if (functionEntry.refusal) return {{}, functionEntry.refusal};
    auto function = ToByte(functionEntry.value);
    if (!function) return refuse(Field::Function, Problem::OutOfRange);
    if (*function < 5) function = kWriteSingleRegister;
    if (*function == kWriteSingleRegister) return singleRegisterWrite(e, singleToStation);

    std::optional<std::uint8_t> station = 0;
    if (!communicationParameters) {
        const Entered stationEntry = entered(Field::Station, e.station);
        if (stationEntry.refusal) return {{}, stationEntry.refusal};
        station = stationAtLeastOne(stationEntry.value);
    }
    if (!station) return refuse(Field::Station, Problem::OutOfRange);

    const Entered addressEntry = entered(Field::Address, e.address);
    if (addressEntry.refusal) return {{}, addressEntry.refusal};
    const auto address = ToByte(addressEntry.value);
    if (!address) return refuse(Field::Address, Problem::OutOfRange);

    // An entry of exactly 0 writes one word; one that merely rounds to 0 (0.4) writes none.
    const Entered countEntry = entered(Field::Count, e.count);
    if (countEntry.refusal) return {{}, countEntry.refusal};
    const double countValue = countEntry.value;
    const auto words = countValue == 0.0 ? std::optional<std::uint8_t>(1) : ToByte(countValue);
    if (!words) return refuse(Field::Count, Problem::OutOfRange);
    if (*words > kMaxWriteWords) return refuse(Field::Count, Problem::TooManyWords);

    // Words past the end of the text are 0, but a text with no word at all writes nothing.
    if (trimSpaces(e.data).empty()) return refuse(Field::Data, Problem::NoData);
    Frame frame{*station, *function, 0, *address, 0, *words, static_cast<std::uint8_t>(2 * *words)};
    // Word i sits at characters 5i..5i+3 (0-based) of the trimmed text; the fifth character
    // of each group is a separator, whatever it is.
    const auto chars = characters(trimSpaces(e.data));
    for (std::size_t i = 0; i < *words; ++i)
        if (auto bad = badWord(chars, 5 * i, static_cast<int>(i))) return {{}, std::move(bad)};
    for (std::size_t i = 0; i < *words; ++i) {
        // Two characters never read outside 0..255.
        frame.push_back(static_cast<std::uint8_t>(hexOfCharacters(chars, 5 * i, 2)));
        frame.push_back(static_cast<std::uint8_t>(hexOfCharacters(chars, 5 * i + 2, 2)));
    }
    return closed(std::move(frame));
}

bool isSingleRegisterWrite(const Frame& frame) {
    return frame.size() == 8 && frame[1] == kWriteSingleRegister;
}

}  // namespace frames
