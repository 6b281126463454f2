// Runs one operation loop inside the processor's begin/end protocol.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <utility>

#include "imaging/operations/ImageProc.h"

namespace vx {

// Undo copy and format check (nothing more when that fails), the loop over the image or the selection's
// copy, the write-back, then the end notice.
template <typename Loop>
void RunImageOperation(TImageProc& Proc, TVxPixelFormatSet Allowed, const std::string& OpName,
                       Loop&& DoLoop) {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  TVxBitmap* bitmap = nullptr;
  TVxMask* mask = nullptr;
  if (!Proc.BeginImageProcessing(Allowed, x1, y1, x2, y2, OpName, bitmap, mask)) {
    return;
  }
  std::forward<Loop>(DoLoop)(*bitmap, x1, y1, x2, y2);
  Proc.EndImageProcessing(bitmap, mask);
  Proc.DoFinishWork();
}

// A real in a caption: six decimals and a full stop whatever the locale.
inline std::string FixedText(double v) {
  char text[400];
  auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

// An undo caption with integer arguments, printf style.
template <typename... Args>
std::string OperationCaption(const char* Format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, Format, args...);
  return text;
}

}  // namespace vx
