#pragma once
// Layouts of every request frame the tool sends, built from the entry texts.
// A builder gives either the whole frame, check code included, or the entry it refuses:
// no frame is ever built with a wrapped or truncated field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frames {

using Frame = std::vector<std::uint8_t>;

// Entry texts as typed (UTF-8).
struct Entries {
    std::string station;   // Text7
    std::string function;  // Text9
    std::string address;   // Text8
    std::string count;     // Text4
    std::string data;      // Text2
};

enum class Field { Station, Function, Address, Count, Data };
enum class Problem {
    OutOfRange,    // the value does not fit the frame field
    NotANumber,    // the entry holds no number (empty, blanks, words), or not as a whole where it must
    Negative,      // a number below zero typed into a field that cannot take one
    TooManyWords,  // a write of more than 8 registers
    NotHexWord,    // a data word that is not four hexadecimal digits
    NoData,        // a write whose data entry holds no word at all (blank or spaces)
};

struct Refusal {
    Field field;
    Problem problem;
    int word = -1;     // NotHexWord: which word of the data text, from 0
    std::string text = {};  // NotHexWord: that word as typed
    bool operator==(const Refusal&) const = default;
};

struct FrameResult {
    Frame frame;                     // empty when refused
    std::optional<Refusal> refusal;  // set when refused
    bool ok() const { return !refusal.has_value(); }
};

// Every entry a frame is built from is read by its leading number ("12abc" is 12, "&h10" is
// 16), but an entry with no number at all or a negative one is refused, never sent as some
// other value. A negative value of the "&h" form (&hFFFF is -1) is a 16-bit pattern: kept in
// the manual read's address, out of range in a byte field.

// Manual read: station (0 gives 1), function 1..4 (0 or above 4 gives 3), 16-bit address,
// count 1..14 (0 gives 1).
FrameResult manualReadFrame(const Entries& e);

// Automatic poll: station 0..255, function 3, one address byte from the whole address entry,
// count 1..14 (0 gives 1).
FrameResult pollFrame(const Entries& e);
// The count entry asks for more registers than the channel boxes hold: the read and the poll
// go with 14, and the technician is told so.
bool readCountLimited(const Entries& e);

// The search probe: station 0, function 3, registers 4 and 5.
Frame searchProbeFrame();

// Write: function 0..4 becomes 6, which is the single-register write to station 0;
// otherwise the multiple-register layout with 9 + 2N bytes (N at most 8), sent to station 0
// for the communication-parameter write, else to the station entry. `singleToStation` sends
// the single-register write to the station entry too.
FrameResult writeFrame(const Entries& e, bool communicationParameters, bool singleToStation = false);

// True for the 8-byte single-register write (function 6).
bool isSingleRegisterWrite(const Frame& frame);

}  // namespace frames
