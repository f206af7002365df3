// The frame's own messages, in the encoding the platform's error box shows.
#pragma once

#include <string_view>

namespace vesk::messages {

// Usage texts of the two tools.
extern const std::string_view kTarvikUsage;
extern const std::string_view kSenvolUsage;
// Each is followed directly by a file name.
extern const std::string_view kFileNotFound;
extern const std::string_view kCannotOpenForReading;
extern const std::string_view kCannotOpenForWriting;
// A failure that is none of the frame's, the I/O check's or the C++ run-time's.
extern const std::string_view kUnknownFailure;

}  // namespace vesk::messages
