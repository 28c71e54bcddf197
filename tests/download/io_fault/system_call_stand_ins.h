// Stand-ins for two system calls of the part-file writer, defined in this
// test program only: its static libraries call the program's own
// definitions, so nothing outside this program is affected. Unarmed (and
// for every file that is not a part file) each passes the call on to the
// real one.
#pragma once

#include <chrono>

namespace zv::test::io_fault {

// The next sync_file_range that waits for write-back (SYNC_FILE_RANGE_WAIT_AFTER)
// on a part file fails with EIO, once, as the kernel reports a write-back
// error there; the real call is not made, so the error is reported only
// then, never again by the closing fsync (as after the kernel moved the
// file's error cursor past it).
void fail_next_write_back_wait();
// Write-back errors reported so far.
int write_back_errors_reported();

// Arms one hold: the next writev on a part file that no hold has caught yet
// waits inside the stand-in until the test releases it. Holds are numbered
// from 1 (after each reset) in the order they catch a write.
void arm_write_hold();
// Waits until `count` holds have caught a write; false at the limit.
bool wait_writes_held(int count, std::chrono::milliseconds limit);
// Lets the write caught by hold `number` go on.
void release_write_hold(int number);

// Disarms everything and lets every held write go on (a test's end, so a
// failed test never leaves a worker held).
void reset();

// Calls reset() when it goes out of scope: a test holds one for its whole body.
struct ResetAtEnd {
    ResetAtEnd() = default;
    ResetAtEnd(const ResetAtEnd&) = delete;
    ResetAtEnd& operator=(const ResetAtEnd&) = delete;
    ~ResetAtEnd() { reset(); }
};

}  // namespace zv::test::io_fault
