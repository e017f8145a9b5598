#pragma once
// The exit codes of tarveno-cli. Scripts are written against these numbers: never renumber.
namespace cli {

enum ExitCode : int {
    kDone = 0,
    kUsage = 1,           // the command line itself is wrong
    kNoAnswer = 2,        // time-out, module not found
    kCheckFailed = 3,     // an answer failed the check code
    kException = 4,       // the module answered with an exception (code printed)
    kPortFailed = 5,      // port not found, not permitted or busy
    kRefusedEntry = 6,    // a value the module or the frame cannot take: nothing was sent
    kTestFailed = 7,      // a production test measured the module outside its limits
    kNotKept = 8,         // a production test's module not kept: record or reports failed
    kOutputFailed = 9,    // standard output could not be written (disk full, its reader gone)
    kGateway = 10,        // a MODBUS TCP gateway answered for the module: no path to it, or no answer from it
    kCommissioned = 11,   // a production test found a module commissioned before and was not told to retest it: untouched
};

// How bad a failure is when a run of polls must name one: a port that fails outranks a module
// that says no, which outranks a garbled answer, which outranks a gateway that says the module
// is silent, which outranks silence.
inline int severity(int code) {
    switch (code) {
        case kPortFailed: return 5;
        case kException: return 4;
        case kCheckFailed: return 3;
        case kGateway: return 2;
        case kNoAnswer: return 1;
        default: return 0;
    }
}

}  // namespace cli
