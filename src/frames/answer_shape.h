#pragma once
// How far the bytes received so far go towards the answer to a request. MODBUS RTU ends a
// frame by silence, but a master that knows what it asked can tell from the function code how
// long the answer is, and so need neither wait for silence after a whole answer nor cut off
// one whose rest is still in the adapter.
#include <cstdint>
#include <span>

namespace frames {

enum class AnswerShape {
    Whole,      // exactly the awaited answer, check code good: complete at once
    Beginning,  // a consistent beginning of it: wait for the rest
    Damaged,    // its length, station and function, but the check code fails: the answer, garbled
    Other,      // anything else: left to the silence rule and the check code
};

// `request` is the frame handed to the line. An answer to station 0 may come from any station.
// Known lengths: functions 1 to 4, 5 + byte count (the count must fit the request); 6 and 16,
// 8 bytes; an exception (function + 0x80), 5 bytes. Other functions are not known here.
AnswerShape answerShape(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received);

// The length of the request's answer when it is not an exception (5 for an exception); 0 for a
// function whose answer's length is not known here.
std::size_t answerLength(std::span<const std::uint8_t> request);

// A MODBUS exception answer: station, function with its high bit set, the code, check code.
bool isExceptionAnswer(std::span<const std::uint8_t> frame);

}  // namespace frames
