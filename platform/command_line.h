// Splitting of a whole command line into items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Items are separated by runs of bytes 1 to 32; a double quote opens a
// stretch that runs to the next one (or the end) in which separators are
// kept; the quotes themselves are dropped. An item that would be empty is
// not kept. The program's name, when present, comes out as the first item.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace vesk
