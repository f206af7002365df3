// Kept readable in UTF-8 here; a build whose error box takes windows-1251
// compiles this file with that execution character set.
#include "frame/messages.h"

namespace vesk::messages {

const std::string_view kTarvikUsage = "Вызов: tarvik.exe file1.xml file2.xml";
const std::string_view kSenvolUsage = "Вызов: senvol.exe file1.xml file2.xml";
const std::string_view kFileNotFound = "Файл не найден: ";
const std::string_view kCannotOpenForReading = "Не удается открыть на чтение файл: ";
const std::string_view kCannotOpenForWriting = "Не удается открыть на запись файл: ";
const std::string_view kUnknownFailure = "Unknown failure";

}  // namespace vesk::messages
