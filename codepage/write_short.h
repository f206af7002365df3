// A line's converted form written straight into the output's buffer, the
// room it needs stated by the conversion that writes it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "codepage/block.h"
#include "frame/line_file.h"

namespace vesk {

// `converter` has ShortRoom(count) and ConvertShort(bytes, count, out).
template <typename Converter>
bool WriteShort(Converter& converter, const unsigned char* bytes, std::size_t count,
                LineFile& output) {
  if (count > kShortLine) return false;
  return output.WriteMade(Converter::ShortRoom(count), [&](std::span<unsigned char> out) {
    return converter.ConvertShort(bytes, count, out);
  });
}

}  // namespace vesk
