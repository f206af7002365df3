/*
 * Splits a command line in one pass, gathering bytes into an item until an unquoted separator ends
 * it.
 */
#include "platform/command_line.h"

namespace vesk {
namespace {

bool IsSeparator(unsigned char byte) { return byte >= 1 && byte <= 32; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (char c : command_line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"') {
      // A quote ends no item: a"b c"d gives ab cd.
      quoted = !quoted;
    } else if (!quoted && IsSeparator(byte)) {
      if (!item.empty()) items.push_back(std::move(item));
      // A moved-from string's content is unspecified, so it is emptied before reuse.
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

}  // namespace vesk
