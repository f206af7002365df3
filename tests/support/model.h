// A slow, plain model of what the two tools make of a file, written apart
// from the programs' own code so that the fuzz targets can hold one against
// the other. Nothing here is fast or clever on purpose.
#pragma once

#include <string>

namespace model {

// windows-1251 bytes to UTF-8, each character by itself.
std::string AnsiToUtf8(const std::string& bytes);

// UTF-8 (read leniently) to windows-1251, '?' for what the code page lacks.
std::string Utf8ToAnsi(const std::string& bytes);

// The whole output file of each tool for a whole input file.
std::string Tarvik(const std::string& input);
std::string Senvol(const std::string& input);

// Where two byte strings part, for a report.
std::string Difference(const std::string& got, const std::string& want);

}  // namespace model
