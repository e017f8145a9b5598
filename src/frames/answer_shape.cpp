/*
 * Judges received bytes against the request by the length its function implies. expectedByteCount
 * reads the function from request byte 1 and the quantity from bytes 4 and 5. answerLength and
 * answerShape both build on it. answerShape checks the station, then the function or its exception
 * form, the byte count at position 2, and the check code once the length is reached.
 */
#include "frames/answer_shape.h"

#include "frames/crc.h"

namespace frames {

namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kExceptionLength = 5;
constexpr std::size_t kWriteAnswerLength = 8;

// The byte count a read answer must carry, or 0 for a request that is not a read.
std::size_t expectedByteCount(std::span<const std::uint8_t> request) {
    const unsigned function = request[1];
    // Quantity bytes 0x00 0x0A give 10; for function 3 that is 20 bytes, so the answer is 5 + 20 =
    // 25 bytes.
    const unsigned count = request[4] * 256u + request[5];
    if (function == 3 || function == 4) return 2 * count;
    // For 10 coils, (10 + 7) / 8 = 2 bytes.
    if (function == 1 || function == 2) return (count + 7) / 8;  // coils and inputs: 8 a byte
    return 0;
}

}  // namespace

std::size_t answerLength(std::span<const std::uint8_t> request) {
    // A request shorter than 8 bytes gives 0, meaning the answer's length is unknown.
    if (request.size() < 8) return 0;
    if (const std::size_t byteCount = expectedByteCount(request); byteCount > 0) return 5 + byteCount;
    if (request[1] == 6 || request[1] == 16) return kWriteAnswerLength;
    return 0;
}

bool isExceptionAnswer(std::span<const std::uint8_t> frame) {
    return frame.size() == kExceptionLength && (frame[1] & kExceptionBit) != 0;
}

AnswerShape answerShape(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received) {
    if (request.size() < 8 || received.empty()) return AnswerShape::Other;
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];
    // A request to station 0 accepts any station byte in the answer.
    if (station != 0 && received[0] != station) return AnswerShape::Other;
    // A lone matching station byte could still begin the answer.
    if (received.size() == 1) return AnswerShape::Beginning;

    std::size_t length = 0;
    // An exception answer is 5 bytes whatever its function.
    if (received[1] == (function | kExceptionBit)) {
        length = kExceptionLength;
    } else if (received[1] != function) {
        return AnswerShape::Other;
    } else if (const std::size_t byteCount = expectedByteCount(request); byteCount > 0) {
        // For 10 registers, a count byte other than 20 rules the frame out.
        if (received.size() >= 3 && received[2] != byteCount) return AnswerShape::Other;
        length = 5 + byteCount;
    } else if (function == 6 || function == 16) {
        length = kWriteAnswerLength;
    } else {
        return AnswerShape::Other;
    }
    if (received.size() < length) return AnswerShape::Beginning;
    if (received.size() == length) return checkCRC(received) ? AnswerShape::Whole : AnswerShape::Damaged;
    // Bytes beyond the known length are not this answer, so the silence rule takes them.
    return AnswerShape::Other;
}

}  // namespace frames
