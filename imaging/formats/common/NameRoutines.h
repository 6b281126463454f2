// File-name, extension and URL tests of the format code, and its single-byte text conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// The extension from the last dot after the last '/', lower-cased (ASCII letters only), with or without
// its dot; empty when there is none. A name that is only an extension, such as ".jpg", has that extension.
std::string ExtractLowerExt(std::string_view FileName, bool WithDot);

// True when Ext (lower-cased, given a leading dot when it has none, at least 2 characters then) is
// a whole entry of the lower-cased List, written like "*.mpe;*.mpg;*.mpeg;*.wmv;".
bool ExtensionInList(std::string_view Ext, std::string_view List);

// 1 for "http://", 2 for "https://", 3 for "ftp://" (any case), else 0.
int GetURLKind(std::string_view Name);

// True when the path exists and is not a folder; with the global settings' UseDefaultFileExists the
// stricter platform test decides instead: only a regular file counts.
bool ImageFileExists(const std::string& FileName);

// Text conversions on single-byte texts.
std::string LowerCaseAscii(std::string_view Text);
std::string IntToStr(int64_t Value);
// The text as a whole number (blanks around it allowed), or Default.
int StrToIntDef(std::string_view Text, int Default);
// Count characters from the 1-based Start, cut to the text.
std::string CopyStr(std::string_view Text, int64_t Start, int64_t Count);

}  // namespace vx
