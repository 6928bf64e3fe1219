// What the download tool's standard output says, line by line. The tool's lines are its
// protocol with the updater: each is known by its content, never by its position, so the
// session can decide an update's outcome from what was said.
#pragma once

// What one line of the tool's output is.
enum class ToolLine {
    kWait,      // "Please wait a moment": the port is open, the handshake begins
    kStart,     // "Start upgrading...": the start byte has gone, the image follows
    kCaution,   // the caution line that follows the start line
    kProgress,  // "Transfer N Bytes  K%": the image byte N is about to be sent
    kEmpty,     // the empty line: every image byte has been sent, the closing wait begins
    kSuccess,   // "Upgraded Firmware Successfully": the closing wait is over
    kFailure,   // one of the tool's failure lines (its last line when it gives up)
    kOther,     // anything else: nothing the tool's protocol has
};

// Classifies `line` (without its line end). For a progress line its byte count goes to
// `count` when given; it is left alone for every other kind. A line whose count does not fit
// or is malformed is kOther, never a progress line.
ToolLine classifyToolLine(const char* line, long long* count);
