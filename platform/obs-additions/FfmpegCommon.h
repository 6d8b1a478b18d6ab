// Internals shared by the FFmpeg parts of the library.
#pragma once

namespace obsadd {

// Sends FFmpeg's own log lines into the libobs log (once per process).
void ForwardFfmpegLog();

// Benchmark switch (ORVALIS_BENCH_UNSHARED set): each still holder decodes
// its own copy and every decoder gets two slice threads, as before pictures
// and threads were shared, so that a benchmark can measure both in one run.
bool BenchUnshared();

}  // namespace obsadd
