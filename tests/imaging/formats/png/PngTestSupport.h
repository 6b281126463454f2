// Helpers of the PNG tests: loads and saves through the codec, and what pngcheck and Pillow see in a file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/Mask.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/png/PngCodec.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {

inline std::filesystem::path PngFixtures() {
  return SourceDir() / "tests" / "fixtures" / "png";
}

// True when the read succeeded (the flag stayed clear).
inline bool ReadPng(const std::vector<uint8_t>& Bytes, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params,
                    bool ParamsOnly = false) {
  // The codec reports a failed read by setting the flag the progress record points at; a fresh,
  // clear flag for each call makes the return value reflect this call alone. Exceptions from the
  // stream are not caught here.
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  vx::TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  vx::ReadPNGStream(stream, Bitmap, Params, ParamsOnly, rec);
  return !aborting.load();
}

inline bool ReadPngFile(const std::filesystem::path& Path, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params) {
  // The file is read whole into memory and decoded from there.
  return ReadPng(ReadBytes(Path), Bitmap, Params);
}

inline bool WritePng(vx::TStream& Stream, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params,
                     vx::TVxMask* Mask = nullptr) {
  // Same flag convention as ReadPng: a set flag after WritePNGStream means the save failed. Mask,
  // when given, is handed to the writer as the picture's transparency.
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  vx::WritePNGStream(Stream, Bitmap, Params, Mask, rec);
  return !aborting.load();
}

inline bool WritePngFile(const std::filesystem::path& Path, vx::TVxBitmap& Bitmap, vx::TIOParamsVals& Params,
                         vx::TVxMask* Mask = nullptr) {
  // The image is encoded into memory and then written out whatever the result, so after a failed
  // save the file holds whatever bytes the writer produced; the success flag is returned
  // afterwards.
  vx::TMemoryStream stream;
  const bool ok = WritePng(stream, Bitmap, Params, Mask);
  WriteBytes(Path, std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()));
  return ok;
}

// What Pillow and a plain chunk walk see in a PNG file.
struct PngFacts {
  // Width through interlace come from the IHDR line. colorType and interlace start at -1, so a
  // file whose IHDR was never seen cannot pass as greyscale or non-interlaced.
  int width = 0;
  int height = 0;
  int depth = 0;
  int colorType = -1;
  int interlace = -1;
  // Number of PLTE entries: the chunk length divided by 3.
  int paletteCount = 0;
  bool hasTrns = false;
  std::string phys;                 // "x y unit", empty without the chunk
  std::string bkgd;                 // the chunk's bytes in hex
  std::vector<std::string> texts;   // "key=value" of each tEXt
  std::vector<std::string> chunks;  // chunk names in file order
  std::vector<uint8_t> icc;         // the ICC profile Pillow found, empty without one
  // RGBA per pixel as Pillow decodes it, 16-bit grey kept whole in gray16.
  std::vector<uint8_t> rgba;
  // At most one of rgba and gray16 is filled: gray16 when Pillow opened the file in an integer
  // mode, rgba otherwise.
  std::vector<uint16_t> gray16;
};

// The script walks the chunks from offset 8, past the signature. Each chunk spans 12 + n bytes (4
// for the length, 4 for the type, n for the body, 4 for the CRC), and the walk stops when fewer
// than 8 bytes are left for a header. Each fact is printed as one key=value line, with the NUL
// separator of tEXt shown as '='. Pillow then decodes the picture: integer modes go to the pixel
// file as big-endian 16-bit values, every other mode as RGBA bytes, and any ICC profile goes to a
// side file named with ".icc" appended.
inline const char* kDescribePy = R"PY(
import struct, sys, zlib
from PIL import Image
path, out = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
pos = 8
names = []
while pos + 8 <= len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    kind = kind.decode("latin-1")
    names.append(kind)
    if kind == "IHDR":
        w, h, d, c, _, _, i = struct.unpack(">IIBBBBB", body)
        print(f"ihdr={w} {h} {d} {c} {i}")
    elif kind == "PLTE":
        print(f"plte={n // 3}")
    elif kind == "tRNS":
        print("trns=1")
    elif kind == "pHYs":
        x, y, u = struct.unpack(">IIB", body)
        print(f"phys={x} {y} {u}")
    elif kind == "bKGD":
        print("bkgd=" + body.hex())
    elif kind == "tEXt":
        print("text=" + body.decode("latin-1").replace("\0", "="))
    pos += 12 + n
print("chunks=" + ",".join(names))
im = Image.open(path)
im.load()
if im.info.get("icc_profile"):
    open(out + ".icc", "wb").write(im.info["icc_profile"])
    print("icc=1")
if im.mode in ("I", "I;16", "I;16B"):
    vals = list(im.getdata())
    open(out, "wb").write(struct.pack(">%dH" % len(vals), *vals))
    print("gray16=1")
else:
    open(out, "wb").write(im.convert("RGBA").tobytes())
)PY";

inline PngFacts DescribePng(const std::filesystem::path& Path) {
  PngFacts f;
  const std::filesystem::path out = Path.string() + ".pixels";
  std::string text;
  // This is EXPECT rather than ASSERT, so a failing script still lets the parsing below run on
  // whatever it printed.
  EXPECT_EQ(RunTool({"/usr/bin/python3", "-c", kDescribePy, Path.string(), out.string()}, &text), 0) << Path;
  std::istringstream lines(text);
  std::string line;
  bool gray16 = false;
  while (std::getline(lines, line)) {
    // The line is split at the first '=', so tEXt values that themselves contain '=' keep it;
    // lines without any '=' are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "ihdr") {
      // The order matches the script's print: width, height, depth, colour type, interlace.
      std::istringstream(value) >> f.width >> f.height >> f.depth >> f.colorType >> f.interlace;
    } else if (key == "plte") {
      f.paletteCount = std::stoi(value);
    } else if (key == "trns") {
      f.hasTrns = true;
    } else if (key == "phys") {
      f.phys = value;
    } else if (key == "bkgd") {
      f.bkgd = value;
    } else if (key == "text") {
      f.texts.push_back(value);
    } else if (key == "chunks") {
      std::istringstream names(value);
      std::string name;
      while (std::getline(names, name, ',')) {
        f.chunks.push_back(name);
      }
    } else if (key == "gray16") {
      gray16 = true;
    } else if (key == "icc") {
      // The script wrote the profile to the side file named after the pixel file.
      f.icc = ReadBytes(out.string() + ".icc");
    }
  }
  // The pixel file is read only after every line has been parsed, because the gray16 line decides
  // how to split it.
  const std::vector<uint8_t> px = ReadBytes(out);
  if (gray16) {
    // Values are big-endian pairs: bytes 0x12 0x34 give 0x1234. A trailing odd byte is dropped by
    // the i + 1 bound.
    for (size_t i = 0; i + 1 < px.size(); i += 2) {
      f.gray16.push_back(static_cast<uint16_t>(px[i] << 8 | px[i + 1]));
    }
  } else {
    f.rgba = px;
  }
  return f;
}

// pngcheck's verdict: empty when it passed, else its output.
inline std::string PngCheckComplaint(const std::filesystem::path& Path) {
  std::string out;
  // Exit status 0 means pngcheck passed. A failure with no output still returns a non-empty
  // string, so an empty result always means a pass.
  if (RunTool({"/usr/bin/pngcheck", "-v", Path.string()}, &out) == 0) {
    return {};
  }
  return out.empty() ? "pngcheck failed" : out;
}

// Our pixel as RGBA, 255 alpha without an alpha channel.
inline std::array<uint8_t, 4> OurRGBA(vx::TVxBitmap& Bitmap, int X, int Y) {
  const vx::TRGB c = Bitmap.Pixels(X, Y);
  // The alpha channel is read as 8-bit samples at the same coordinates.
  const uint8_t a = Bitmap.HasAlphaChannel() ? Bitmap.AlphaChannel()->Pixels_vx8(X, Y) : 255;
  return {c.r, c.g, c.b, a};
}

}  // namespace vxtest
