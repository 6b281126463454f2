// Helpers of the PSD tests: reads through the reader and the codec, and what ImageMagick sees in a file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/psd/PsdCodec.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {

inline std::filesystem::path PsdFixtures() {
  return SourceDir() / "tests" / "fixtures" / "psd";
}

// True when the read succeeded (the flag stayed clear).
inline bool ReadPsd(const std::vector<uint8_t>& Bytes, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params,
                    std::vector<vx::TPsdLayer>* Layers = nullptr, bool LoadLayers = false) {
  vx::TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  vx::ReadPSD(stream, Bitmap, Params, Layers, LoadLayers, rec);
  return !aborting;
}

// Reads through the codec the I/O object runs (which also turns a one-layer file's transparency into the
// alpha channel); true when the flag stayed clear.
inline bool ReadPsdCodec(const std::vector<uint8_t>& Bytes, vx::TVxBitmap& Bitmap,
                         vx::TIOParamsVals& Params) {
  vx::RegisterPSDCodec();
  const vx::TVxFormatCodec* codec = vx::FindFormatCodec(vx::kPSDFileType);
  EXPECT_NE(codec, nullptr);
  vx::TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  codec->Read(stream, Bitmap, Params, rec, false);
  return !aborting;
}

// Reads natively (the file's own layout).
inline bool ReadPsdNative(const std::vector<uint8_t>& Bytes, vx::TVxBitmap& Bitmap) {
  vx::TIOParamsVals params;
  params.SetIsNativePixelFormat(true);
  return ReadPsd(Bytes, Bitmap, params);
}

inline bool ReadPsdFile(const std::filesystem::path& Path, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params) {
  return ReadPsd(ReadBytes(Path), Bitmap, Params);
}

// ImageMagick's raw samples of a file ("rgb", "rgba", "gray", "cmyk") at Depth bits, most significant byte
// first.
inline std::vector<uint8_t> MagickRaw(const std::string& Source, const std::string& Kind, int Depth,
                                      const std::filesystem::path& Folder) {
  const std::filesystem::path out = Folder / ("magick-" + Kind + ".raw");
  std::filesystem::remove(out);
  EXPECT_EQ(RunTool({"/usr/bin/convert", Source, "-endian", "MSB", "-depth", std::to_string(Depth),
                     Kind + ":" + out.string()}),
            0)
      << Source;
  return ReadBytes(out);
}

// Pillow's mode of a file, and the bytes of its first image converted to Mode into Out (Pillow reads the
// merged image as it is stored).
inline std::string PillowRGB(const std::filesystem::path& File, const std::filesystem::path& Out,
                             const std::string& Mode = "RGB") {
  std::string mode;
  EXPECT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.mode)\n"
                     "open(sys.argv[2], 'wb').write(im.convert(sys.argv[3]).tobytes())",
                     File.string(), Out.string(), Mode},
                    &mode),
            0)
      << File;
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) {
    mode.pop_back();
  }
  return mode;
}

}  // namespace vxtest
