// The frame builders on arbitrary entry texts: the input is split at NUL bytes into the
// station, function, address, count and data entries.
#include <cstdint>
#include <string>
#include <string_view>

#include "frames/crc.h"
#include "frames/request_frames.h"
#include "fuzz_check.h"

namespace {

using namespace frames;

Entries entriesOf(std::string_view input) {
    Entries e;
    std::string* fields[] = {&e.station, &e.function, &e.address, &e.count, &e.data};
    std::size_t field = 0;
    for (char c : input) {
        if (c == '\0' && field < 4)
            ++field;
        else
            *fields[field] += c;
    }
    return e;
}

// A refusal carries no frame; a frame is always closed by a good check code.
void checkShape(const FrameResult& r) {
    FUZZ_CHECK(r.ok() == !r.frame.empty());
    if (r.refusal && r.refusal->problem == Problem::TooManyWords)
        FUZZ_CHECK(r.refusal->field == Field::Count);
    if (r.ok()) FUZZ_CHECK(checkCRC(r.frame));
}

// Station, function, two address bytes, count 1..14.
void checkRead(const FrameResult& r, bool poll) {
    checkShape(r);
    if (!r.ok()) return;
    const Frame& f = r.frame;
    FUZZ_CHECK(f.size() == 8);
    if (poll) {
        FUZZ_CHECK(f[1] == 3 && f[2] == 0);
    } else {
        FUZZ_CHECK(f[0] >= 1 && f[1] >= 1 && f[1] <= 4);
    }
    FUZZ_CHECK(f[4] == 0 && f[5] >= 1 && f[5] <= 14);
}

void checkWrite(const FrameResult& r, bool parameters) {
    checkShape(r);
    if (!r.ok()) return;
    const Frame& f = r.frame;
    FUZZ_CHECK(f.size() >= 8);
    FUZZ_CHECK(f[1] >= 5);
    if (f[1] == 6) {
        // The single-register write always goes to station 0.
        FUZZ_CHECK(f.size() == 8 && f[0] == 0 && f[2] == 0 && isSingleRegisterWrite(f));
        return;
    }
    FUZZ_CHECK(!isSingleRegisterWrite(f));
    const std::size_t words = f[5];
    FUZZ_CHECK(f[2] == 0 && f[4] == 0 && words <= 8 && f[6] == 2 * words);
    FUZZ_CHECK(f.size() == 9 + 2 * words);
    if (parameters)
        FUZZ_CHECK(f[0] == 0);
    else
        FUZZ_CHECK(f[0] >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Entries e = entriesOf(std::string_view(reinterpret_cast<const char*>(data), size));

    const FrameResult read = manualReadFrame(e);
    checkRead(read, false);
    checkRead(pollFrame(e), true);
    const FrameResult dataWrite = writeFrame(e, false);
    const FrameResult parameterWrite = writeFrame(e, true);
    checkWrite(dataWrite, false);
    checkWrite(parameterWrite, true);

    // Same entries, same frames: no hidden state in the builders.
    FUZZ_CHECK(manualReadFrame(e).frame == read.frame);
    // The two writes differ only in the station, which the parameter write does not read.
    if (dataWrite.ok())
        FUZZ_CHECK(parameterWrite.ok());
    else
        FUZZ_CHECK(dataWrite.refusal == parameterWrite.refusal ||
                   dataWrite.refusal->field == Field::Station);
    return 0;
}
