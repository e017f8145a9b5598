#include "frames/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace frames {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The leading number of a text that holds no blanks the reader should skip.
struct Scan {
    bool found = false;   // a number was read at all
    std::size_t end = 0;  // one past its last character
    double value = 0.0;
};

Scan scanHex(std::string_view s) {
    // s starts with "&h" or "&H".
    std::size_t i = 2;
    double plain = 0.0;  // in a double so that any number of digits is harmless
    while (i < s.size() && hexDigitValue(s[i]) >= 0) {
        plain = plain * 16.0 + hexDigitValue(s[i]);
        ++i;
    }
    const std::size_t digits = i - 2;
    if (digits == 0) return {};
    // The number of digits written, leading zeros included, decides the width:
    // &HFFFF is -1 while &H0FFFF is 65535.
    double value = plain;
    if (digits <= 4 && plain >= 32768.0) value = plain - 65536.0;
    if (digits > 4 && digits <= 8 && plain >= 2147483648.0) value = plain - 4294967296.0;
    return {true, i, value};
}

// Overflow and underflow of a decimal form: from_chars leaves the value unset for them.
double outOfRangeDecimal(bool negative, std::string_view intDigits, std::string_view fracDigits,
                         long long exponent) {
    // Decimal magnitude: where the first significant digit stands, plus the exponent.
    long long magnitude = 0;
    const std::size_t firstInt = intDigits.find_first_not_of('0');
    if (firstInt != std::string_view::npos) {
        magnitude = static_cast<long long>(intDigits.size() - firstInt);
    } else {
        const std::size_t firstFrac = fracDigits.find_first_not_of('0');
        magnitude = -static_cast<long long>(firstFrac == std::string_view::npos ? 0 : firstFrac);
    }
    const double size = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -size : size;
}

Scan scanDecimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    const std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    if (intDigits.empty() && fracDigits.empty()) return {};
    std::size_t end = i;

    // An exponent counts only with at least one digit; "1e" and "1e+" read as 1.
    std::string_view expDigits;
    bool expNegative = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) expNegative = s[j++] == '-';
        const std::size_t expStart = j;
        while (j < s.size() && isDigit(s[j])) ++j;
        if (j > expStart) {
            expDigits = s.substr(expStart, j - expStart);
            end = j;
        }
    }

    // Rebuild a canonical text for from_chars, which is exact and ignores the C locale
    // (the window's locale may use a decimal comma).
    std::string canonical;
    canonical.reserve(intDigits.size() + fracDigits.size() + expDigits.size() + 5);
    if (negative) canonical += '-';
    canonical += intDigits.empty() ? std::string_view("0") : intDigits;
    if (!fracDigits.empty()) {
        canonical += '.';
        canonical += fracDigits;
    }
    long long exponent = 0;
    if (!expDigits.empty()) {
        canonical += expNegative ? "e-" : "e";
        canonical += expDigits;
        for (char c : expDigits) {
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        if (expNegative) exponent = -exponent;
    }

    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        value = outOfRangeDecimal(negative, intDigits, fracDigits, exponent);
    } else if (ec != std::errc()) {
        value = 0.0;
    }
    return {true, end, value};
}

Scan scanNumber(std::string_view s) {
    if (s.size() >= 2 && s[0] == '&' && (s[1] == 'h' || s[1] == 'H')) return scanHex(s);
    return scanDecimal(s);
}

bool isSkippedBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::optional<LeadingNumber> ReadLeadingNumber(std::string_view text) {
    // Blanks are dropped before reading, so "1 2" reads as 12 and "& h F F" as 255. Any byte
    // of a multi-byte UTF-8 character is outside ASCII and ends the number like any other
    // character that cannot continue it.
    std::string packed;
    packed.reserve(text.size());
    for (char c : text) {
        if (!isSkippedBlank(c)) packed += c;
    }
    const Scan scan = scanNumber(packed);
    if (!scan.found) return std::nullopt;
    return LeadingNumber{scan.value, packed.size() >= 2 && packed[0] == '&'};
}

double ReadNumber(std::string_view text) {
    const auto number = ReadLeadingNumber(text);
    return number ? number->value : 0.0;
}

std::optional<double> StrictNumber(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(' ');
    const std::string_view core = text.substr(first, last - first + 1);
    const Scan scan = scanNumber(core);
    if (!scan.found || scan.end != core.size()) return std::nullopt;
    return scan.value;
}

double roundHalfEven(double x) {
    if (!std::isfinite(x)) return x;
    const double below = std::floor(x);
    const double fraction = x - below;  // exact for every finite double
    if (fraction < 0.5) return below;
    if (fraction > 0.5) return below + 1.0;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::optional<std::uint8_t> ToByte(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double r = roundHalfEven(x);
    if (r < 0.0 || r > 255.0) return std::nullopt;
    return static_cast<std::uint8_t>(r);
}

double HexValue(std::string_view chars) {
    std::string text = "&h";
    text += chars;
    return ReadNumber(text);
}

std::string HexByteText(std::uint8_t b) { return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]}; }

std::string spacedHex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        text += HexByteText(b);
        text += ' ';
    }
    return text;
}

std::string compactHex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) text += HexByteText(b);
    return text;
}

std::optional<std::string> Hex4(std::string_view text) {
    const std::optional<double> number = StrictNumber(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const double r = roundHalfEven(*number);
    if (r < 0.0 || r > 65535.0) return std::nullopt;
    const auto v = static_cast<unsigned>(r);
    return std::string{kHexDigits[(v >> 12) & 0xF], kHexDigits[(v >> 8) & 0xF],
                       kHexDigits[(v >> 4) & 0xF], kHexDigits[v & 0xF]};
}

std::string decimalText(long long value) { return std::to_string(value); }

std::string oneDecimalText(double value) {
    // to_chars rather than printf: the decimal point must not follow the window's locale.
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);
    // A small negative value rounds to zero; a technician should see "0.0", not "-0.0".
    if (text == "-0.0") text = "0.0";
    return text;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> splitField16(double value) {
    if (!std::isfinite(value) || value != std::floor(value)) return std::nullopt;
    if (value < -32768.0 || value > 65535.0) return std::nullopt;
    // Negative values are the signed reading of a hex entry such as &HFFFF: send its bits.
    const auto v = static_cast<unsigned>(value < 0.0 ? value + 65536.0 : value);
    return std::pair{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

}  // namespace frames
