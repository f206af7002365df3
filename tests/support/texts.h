// The texts a user must see, written out here rather than taken from the
// frame, so that a slip in its table shows; and the byte order mark.
// (Not for tests built with another execution character set: the frame's own
// test keeps its texts, which Windows builds in windows-1251.)
#pragma once

#include <string>

namespace vesk::testing {

inline const std::string kMark = "\xEF\xBB\xBF";

inline const std::string kNotFoundText = "Файл не найден: ";
inline const std::string kCannotReadText = "Не удается открыть на чтение файл: ";
inline const std::string kCannotWriteText = "Не удается открыть на запись файл: ";

// The built programs on Linux print the box as its caption, ": " and the
// text, on a line of its own.
inline const std::string kBox = "vesk: ";
inline const std::string kNotFound = kBox + kNotFoundText;
inline const std::string kCannotRead = kBox + kCannotReadText;
inline const std::string kCannotWrite = kBox + kCannotWriteText;

inline std::string IoError(int code) { return kBox + "I/O error " + std::to_string(code) + "\n"; }

inline std::string Usage(const std::string& tool) {
  return kBox + "Вызов: " + tool + ".exe file1.xml file2.xml\n";
}

}  // namespace vesk::testing
