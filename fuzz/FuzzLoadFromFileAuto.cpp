// Fuzzes the thumbnail view's load of any file: content detection, then whichever reader it names, or the
// extension's reader when the content is not recognised. The first byte chooses the file's extension; the
// rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzCodecSetup.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = vx::RegisterDefaultFileFormats() && vxfuzz::SetUpCodecs();
  (void)ready;
  if (size < 1) {
    return 0;
  }
  static const char* const kExtensions[] = {".jpg", ".png", ".tif", ".bmp", ".gif", ".psd", ".dib", ".jpe",
                                            ".tiff", ".xif", ".crw", ".avi", ".pcx", ".bin", "", ".JPG"};
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vx-fuzz-auto-" + std::to_string(getpid()) + kExtensions[data[0] & 15]);
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  vx::TImageIO io;
  io.Params().SetIsNativePixelFormat((data[0] & 0x10) != 0);
  try {
    io.LoadFromFileAuto(file);
  } catch (...) {
    // A read that raises (a zlib error, a file that cannot be opened) reaches the caller by design.
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return 0;
}
