// Internals shared by the FFmpeg parts of the library.
#pragma once

namespace obsadd {

// Sends FFmpeg's own log lines into the libobs log (once per process).
void ForwardFfmpegLog();

}  // namespace obsadd
