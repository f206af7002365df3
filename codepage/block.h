// The sizes both conversions share.
#pragma once

#include <cstddef>

namespace vesk {

// Long lines go through the system a block of this many bytes or units at a
// time, so the UTF-16 text is never held whole.
inline constexpr std::size_t kConversionBlock = 1 << 16;

// Room for what a rule adds to a converted line (a mark, a longer
// declaration), so that doing so never moves a long line.
inline constexpr std::size_t kConversionSlack = 64;

// The longest line a conversion writes straight into the output's buffer;
// a longer one is converted in the current line, which grows with it.
inline constexpr std::size_t kShortLine = 1024;

}  // namespace vesk
