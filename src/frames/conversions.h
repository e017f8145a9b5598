#pragma once
// Conversions between entered text, numbers, bytes and hex text. Texts are UTF-8.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace frames {

// Longest leading number of the text; spaces, tabs and line feeds are ignored wherever they
// stand. Decimal (sign, digits, fraction, exponent) or "&H"/"&h" hex: 1..4 digits are a
// signed 16-bit value, 5..8 digits a signed 32-bit value, more digits their plain value.
// No leading number gives 0.
double ReadNumber(std::string_view text);

// The leading number ReadNumber takes, and whether it was written in the "&h" form; nothing
// when the text has none (empty, only blanks, words, a bare "&h"), where ReadNumber gives 0.
struct LeadingNumber {
    double value = 0.0;
    bool hex = false;
};
std::optional<LeadingNumber> ReadLeadingNumber(std::string_view text);

// The text less spaces at both ends, as one number in ReadNumber's forms with no blanks
// inside; nothing when the text is not a number as a whole.
std::optional<double> StrictNumber(std::string_view text);

// Nearest integer, ties to the even neighbour (0.5 -> 0, 1.5 -> 2, 2.5 -> 2).
double roundHalfEven(double x);

// roundHalfEven(x) as a byte; nothing when it lies outside 0..255 (or x is not finite).
std::optional<std::uint8_t> ToByte(double x);

// ReadNumber of "&h" followed by the characters.
double HexValue(std::string_view chars);

// Two uppercase hex digits.
std::string HexByteText(std::uint8_t b);

// "01 03 " : every byte followed by one space; empty for no bytes.
std::string spacedHex(std::span<const std::uint8_t> bytes);
// "0103" : no separator.
std::string compactHex(std::span<const std::uint8_t> bytes);

// StrictNumber rounded (ties to even) as four uppercase hex digits; nothing when the text is
// not a number or the value lies outside 0..65535.
std::optional<std::string> Hex4(std::string_view text);

// Plain decimal digits, "-" before a negative value.
std::string decimalText(long long value);

// Rounded to one decimal place, at least one digit before the point: "0.0", "25.3", "-0.1".
std::string oneDecimalText(double value);

// A 16-bit field value as (high byte, low byte). -32768..-1 are taken as value + 65536.
// Nothing outside -32768..65535 or for a value that is not an integer.
std::optional<std::pair<std::uint8_t, std::uint8_t>> splitField16(double value);

}  // namespace frames
