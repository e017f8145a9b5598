// The text and number conversions on arbitrary text, and on arbitrary doubles taken from the
// input's first eight bytes.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "frames/conversions.h"
#include "fuzz_check.h"

namespace {

using namespace frames;

// Finite and without a fraction. Infinities are excluded because floor(inf) equals inf.
bool isIntegral(double x) { return std::isfinite(x) && x == std::floor(x); }

// Only uppercase digits, which is the form Hex4 must produce.
bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The value of hex digits in either case; `c | 0x20` lowercases a letter. For example, "1A" gives
// 26. It is called here only with four digits or fewer.
unsigned long hexOf(std::string_view digits) {
    unsigned long v = 0;
    for (char c : digits)
        v = v * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

bool onlyHexDigits(std::string_view s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // An empty string does not count as hex digits.
    return !s.empty();
}

// The text must be an optional minus, at least one digit, a point and exactly one digit, as in
// "12.3". "-0.0" is never allowed, so small negatives must come out as "0.0".
void checkOneDecimal(double x) {
    if (!std::isfinite(x)) return;
    const std::string text = oneDecimalText(x);
    FUZZ_CHECK(text != "-0.0");
    // -?digits.digit
    std::size_t i = text[0] == '-' ? 1 : 0;
    const std::size_t point = text.find('.');
    FUZZ_CHECK(point != std::string::npos && point > i && point + 2 == text.size());
    for (; i < text.size(); ++i) FUZZ_CHECK(i == point || (text[i] >= '0' && text[i] <= '9'));
    // Within half a tenth, give or take the rounding of a double of that size.
    if (std::fabs(x) < 1e15)
        FUZZ_CHECK(std::fabs(std::strtod(text.c_str(), nullptr) - x) <=
                   0.05 + std::fabs(x) * 1e-15);
}

// roundHalfEven must give the nearest whole number, with ties going to the even one: 2.5 gives 2
// and 3.5 gives 4.
void checkNumber(double x) {
    const double r = roundHalfEven(x);
    if (std::isfinite(x)) {
        FUZZ_CHECK(isIntegral(r));
        FUZZ_CHECK(std::fabs(r - x) <= 0.5);
        if (std::fabs(r - x) == 0.5) FUZZ_CHECK(std::fmod(r, 2.0) == 0.0);
    }

    // A byte exists exactly when the rounded value is within 0–255. For example, 255.4 gives 255,
    // while 255.5 rounds to 256 and gives none.
    const auto byte = ToByte(x);
    FUZZ_CHECK(byte.has_value() == (std::isfinite(x) && r >= 0.0 && r <= 255.0));
    if (byte) FUZZ_CHECK(*byte == r);

    // Whole numbers from -32768 to 65535 split into high and low bytes, with negatives as 16-bit
    // two's complement: -1 gives 255 and 255.
    const auto split = splitField16(x);
    FUZZ_CHECK(split.has_value() == (isIntegral(x) && x >= -32768.0 && x <= 65535.0));
    if (split) FUZZ_CHECK(split->first * 256.0 + split->second == (x < 0.0 ? x + 65536.0 : x));

    checkOneDecimal(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const double read = ReadNumber(text);
    FUZZ_CHECK(!std::isnan(read));

    // A strict number must equal the lenient reading of the same text.
    const auto strict = StrictNumber(text);
    if (strict) {
        FUZZ_CHECK(!std::isnan(*strict));
        // A whole number with spaces around reads the same without the strictness.
        FUZZ_CHECK(*strict == read);
    }

    // Four uppercase digits of the strict number rounded, so 255 gives "00FF". When there are none
    // for a finite strict number, the rounded value must lie outside 0–65535.
    const auto hex4 = Hex4(text);
    if (hex4) {
        FUZZ_CHECK(hex4->size() == 4);
        for (char c : *hex4) FUZZ_CHECK(isUpperHexDigit(c));
        FUZZ_CHECK(strict && hexOf(*hex4) == roundHalfEven(*strict));
    } else if (strict && std::isfinite(*strict)) {
        const double r = roundHalfEven(*strict);
        FUZZ_CHECK(r < 0.0 || r > 65535.0);
    }

    // The result is either infinity or a whole number of at least -2^31. Up to four hex digits
    // read as signed 16-bit: "FFFF" gives -1 and "7FFF" gives 32767.
    const double hex = HexValue(text);
    FUZZ_CHECK(!std::isnan(hex));
    FUZZ_CHECK(hex == INFINITY || (isIntegral(hex) && hex >= -2147483648.0));
    if (onlyHexDigits(text) && size <= 4) {
        FUZZ_CHECK(hex >= -32768.0 && hex <= 32767.0);
        FUZZ_CHECK((hex < 0.0 ? hex + 65536.0 : hex) == hexOf(text));
    }

    const std::span<const std::uint8_t> bytes(data, size);
    // Two characters per byte in the compact form; in the spaced form, three, each byte followed
    // by a space.
    const std::string compact = compactHex(bytes);
    const std::string spaced = spacedHex(bytes);
    FUZZ_CHECK(compact.size() == 2 * size && spaced.size() == 3 * size);
    for (std::size_t i = 0; i < size; ++i) {
        FUZZ_CHECK(compact.compare(2 * i, 2, HexByteText(data[i])) == 0);
        FUZZ_CHECK(spaced.compare(3 * i, 3, HexByteText(data[i]) + ' ') == 0);
    }

    checkNumber(read);
    // The input's raw bits reach NaN, infinities and subnormals, which text parsing may never
    // produce.
    if (size >= sizeof(double)) {
        double raw = 0.0;
        std::memcpy(&raw, data, sizeof raw);
        checkNumber(raw);
    }
    return 0;
}
