// GIF reader: walks the blocks of a GIF87a or GIF89a stream, decodes the wanted frames and composes
// animations on the logical screen.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FormatRoutines.h"
#include "imaging/formats/gif/GifCodec.h"
#include "imaging/formats/gif/GifFile.h"
#include "imaging/formats/io/ImageIO.h"

namespace vx {

namespace {

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

// Reads a colour table of Count entries (red, green, blue in the file) into Table as blue, green, red.
void ReadColorTable(TStream& Stream, int Count, TRGB* Table) {
  uint8_t raw[256 * 3];
  const int64_t got = std::max<int64_t>(Stream.Read(raw, int64_t{Count} * 3), 0) / 3;
  for (int64_t i = 0; i < got; ++i) {
    Table[i] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
  }
}

void SkipSubBlocks(TStream& Stream) {
  uint8_t length = 0;
  while (Stream.Read(&length, 1) == 1 && length != 0) {
    Stream.Seek(length, soCurrent);
  }
}

// The graphic-control values that apply to the next image.
struct TGraphicControl {
  uint8_t flags = 0;
  uint16_t delay = 0;
  uint8_t transparent = 0;
};

// One frame as the walk hands it over: its pixels (with an alpha channel when it has transparent
// pixels) and its parameters already in Params.
using TFrameHandler = std::function<bool(int Index, TVxBitmap& Frame)>;

// An LZW code carries at most a whole table string (4,096 indices) and takes at least 3 bits, so a
// frame larger than the data left could describe is a forged header, refused before any allocation.
bool FramePlausible(int64_t Width, int64_t Height, int64_t BytesLeft) {
  if (!ImagePixelsAllowed(Width, Height)) {
    return false;
  }
  const int64_t most = (std::max<int64_t>(BytesLeft, 0) * 8 / 3 + 1) * gif::kTableSize;
  return Width * Height <= most;
}

// The walk over every block. Wanted(k) says whether frame k is decoded; Handle gets each decoded frame
// and returns false to stop decoding (the frames are still counted). Returns the frame count.
int WalkGIF(TStream& Stream, bool NoMask, bool ParamsOnly, TProgressRec& Progress, TIOParamsVals& Params,
            const std::function<bool(int)>& Wanted, const TFrameHandler& Handle) {
  int frameCount = 0;
  Progress.Report(0);
  if (Progress.IsAborting()) {
    return 0;
  }
  uint8_t header[gif::kHeaderSize];
  if (Stream.Read(header, sizeof header) != sizeof header || std::memcmp(header, "GIF", 3) != 0) {
    Progress.SetAborting();
    return 0;
  }
  const int64_t streamSize = Stream.Size();
  Params.SetGIF_Version(std::string(reinterpret_cast<const char*>(header), 6));
  Params.SetGIF_WinWidth(GetLE16(header + 6));
  Params.SetGIF_WinHeight(GetLE16(header + 8));
  Params.SetGIF_Ratio(header[12]);
  Params.SetDpiX(GetGlobalSettings().DefaultDPIX());
  Params.SetDpiY(GetGlobalSettings().DefaultDPIY());
  Params.SetSamplesPerPixel(1);
  // Tables are kept at 256 entries: an index past the file's table reads black.
  TRGB globalTable[256] = {};
  int globalBits = 0;
  Params.SetGIF_Background(kBlack);
  if ((header[10] & 0x80) != 0) {
    globalBits = (header[10] & 7) + 1;
    ReadColorTable(Stream, 1 << globalBits, globalTable);
    Params.SetGIF_Background(globalTable[header[11]]);
  }
  if (Stream.Position() >= streamSize) {
    Progress.SetAborting();
    return 0;
  }
  TGraphicControl control;
  bool decoding = true;
  while (!Progress.IsAborting()) {
    uint8_t block = gif::kTrailer;
    if (Stream.Read(&block, 1) != 1) {
      block = gif::kTrailer;
    }
    if (block == gif::kTrailer) {
      break;
    }
    if (block == gif::kExtension) {
      uint8_t label = 0;
      if (Stream.Read(&label, 1) != 1) {
        break;
      }
      if (label == gif::kGraphicControl) {
        uint8_t size = 0;
        uint8_t body[255] = {};
        if (Stream.Read(&size, 1) == 1 && size > 0) {
          Stream.Read(body, size);
          control.flags = body[0];
          control.delay = GetLE16(body + 1);
          control.transparent = body[3];
          SkipSubBlocks(Stream);
        }
      } else if (label == gif::kComment) {
        uint8_t length = 0;
        char text[256];
        while (Stream.Read(&length, 1) == 1 && length != 0) {
          const int64_t got = std::max<int64_t>(Stream.Read(text, length), 0);
          const size_t n = strnlen(text, static_cast<size_t>(got));
          if (n > 0) {
            Params.GIF_Comments().emplace_back(text, n);
          }
          if (got < length) {
            break;
          }
        }
      } else {
        SkipSubBlocks(Stream);
      }
      continue;
    }
    if (block != gif::kImageDescriptor) {
      continue;
    }
    uint8_t desc[9];
    if (Stream.Read(desc, sizeof desc) != sizeof desc) {
      break;
    }
    TRGB localTable[256] = {};
    int localBits = 0;
    if ((desc[8] & 0x80) != 0) {
      localBits = (desc[8] & 7) + 1;
      ReadColorTable(Stream, 1 << localBits, localTable);
    }
    const int index = frameCount++;
    const TGraphicControl frameControl = control;
    control = TGraphicControl{};
    if (!decoding || !Wanted(index)) {
      Stream.Seek(1, soCurrent);
      SkipSubBlocks(Stream);
      continue;
    }
    Progress.Report(30);
    if (Progress.IsAborting()) {
      break;
    }
    const int width = GetLE16(desc + 4);
    const int height = GetLE16(desc + 6);
    const TRGB* table = localBits > 0 ? localTable : globalTable;
    int bits = localBits > 0 ? localBits : globalBits;
    TRGB defaultTable[256] = {};
    if (bits == 0) {
      // No colour table at all: a grey ramp as deep as the data's code size.
      uint8_t codeSize = 8;
      const int64_t at = Stream.Position();
      Stream.Read(&codeSize, 1);
      Stream.SetPosition(at);
      bits = std::clamp<int>(codeSize, 1, 8);
      const int count = 1 << bits;
      for (int i = 0; i < count; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
        defaultTable[i] = TRGB{v, v, v};
      }
      table = defaultTable;
    }
    Params.SetGIF_TranspColor(table[frameControl.transparent]);
    Params.SetGIF_XPos(GetLE16(desc));
    Params.SetGIF_YPos(GetLE16(desc + 2));
    Params.SetWidth(width);
    Params.SetHeight(height);
    Params.SetOriginalWidth(width);
    Params.SetOriginalHeight(height);
    Params.SetGIF_DelayTime(frameControl.delay);
    Params.SetGIF_FlagTranspColor((frameControl.flags & 1) != 0);
    Params.SetGIF_Interlaced((desc[8] & 0x40) != 0);
    const int action = (frameControl.flags >> 2) & 7;
    Params.SetGIF_Action(action <= ioGIF_RestorePrev ? static_cast<TVxGIFAction>(action) : ioGIF_None);
    const int colorCount = 1 << bits;
    Params.SetColorMap(table, colorCount);
    Params.SetBitsPerSample(bits);
    if (ParamsOnly || width == 0 || height == 0) {
      Stream.Seek(1, soCurrent);
      SkipSubBlocks(Stream);
      continue;
    }
    if (!FramePlausible(width, height, streamSize - Stream.Position())) {
      Progress.SetAborting();
      break;
    }
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::unique_ptr<uint8_t[]> indices = TryGetMem(pixels);
    if (!indices) {
      break;
    }
    std::memset(indices.get(), 0, pixels);
    const TGIFLZWDecompFunc decode = Params.GIF_LZWDecompFunc();
    const int64_t dataAt = Stream.Position();
    if (decode != nullptr) {
      decode(Stream, height, width, Params.GIF_Interlaced(), indices.get());
    }
    if (decode == nullptr || Stream.Position() == dataAt) {
      Progress.SetAborting();
      break;
    }
    Progress.Report(70);
    if (Progress.IsAborting()) {
      break;
    }
    const bool blackWhite = bits == 1 && SameRGB(table[0], kBlack) && SameRGB(table[1], kWhite);
    const TVxPixelFormat format = blackWhite ? vx1g : Params.IsNativePixelFormat() ? vx8p : vx24RGB;
    TVxBitmap frame;
    if (!frame.Allocate(width, height, format)) {
      Progress.SetAborting();
      break;
    }
    if (format == vx8p) {
      for (int i = 0; i < colorCount; ++i) {
        frame.SetPalette(i, table[i]);
      }
      frame.SetPaletteUsed(colorCount);
    }
    const bool masked = Params.GIF_FlagTranspColor() && !NoMask;
    TVxBitmap* alpha = masked ? frame.AlphaChannel() : nullptr;
    bool anyTransparent = false;
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = indices.get() + static_cast<int64_t>(y) * width;
      uint8_t* dst = frame.GetScanLine(y);
      if (format == vx1g) {
        std::memset(dst, 0, static_cast<size_t>((width + 7) / 8));
        for (int x = 0; x < width; ++x) {
          if ((src[x] & 1) != 0) {
            dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          }
        }
      } else if (format == vx8p) {
        std::memcpy(dst, src, static_cast<size_t>(width));
      } else {
        for (int x = 0; x < width; ++x) {
          std::memcpy(dst + 3 * static_cast<int64_t>(x), &table[src[x]], 3);
        }
      }
      if (alpha != nullptr) {
        uint8_t* a = alpha->GetScanLine(y);
        for (int x = 0; x < width; ++x) {
          if (src[x] == frameControl.transparent) {
            a[x] = 0;
            anyTransparent = true;
          }
        }
      }
    }
    indices.reset();
    if (alpha != nullptr && !anyTransparent) {
      frame.RemoveAlphaChannel(false, 0);
    }
    if (!Handle(index, frame)) {
      decoding = false;
    }
  }
  Params.SetImageCount(frameCount);
  if (!Progress.IsAborting()) {
    Progress.Report(100);
  }
  return frameCount;
}

TColor ToColor(TRGB c) {
  return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
}

// The logical screen of an animation, with what each frame's disposal leaves for the next.
struct TScreen {
  TVxBitmap bitmap;
  // What the last restore-previous frame covered, kept to put back: only its own rectangle, so an
  // animation of many small frames never copies the whole screen.
  std::vector<uint8_t> saved;
  int savedX = 0;
  int savedY = 0;
  int savedW = 0;
  int savedH = 0;
  bool haveSaved = false;
  int prevX = 0;
  int prevY = 0;
  int prevW = 0;
  int prevH = 0;
  TVxGIFAction prevAction = ioGIF_None;
  bool started = false;
};

void FillRectWith(TVxBitmap& Screen, int X, int Y, int W, int H, TRGB Color, uint8_t Alpha) {
  const int x2 = std::min(X + W, Screen.Width());
  const int y2 = std::min(Y + H, Screen.Height());
  TVxBitmap* alpha = Screen.AlphaChannel();
  for (int y = std::max(Y, 0); y < y2; ++y) {
    uint8_t* row = Screen.GetScanLine(y);
    uint8_t* a = alpha != nullptr ? alpha->GetScanLine(y) : nullptr;
    for (int x = std::max(X, 0); x < x2; ++x) {
      std::memcpy(row + 3 * static_cast<int64_t>(x), &Color, 3);
      if (a != nullptr) {
        a[x] = Alpha;
      }
    }
  }
}

// Copies the saved rectangle out of the screen (Save) or back into it: colour and alpha per pixel.
void SavedRect(TScreen& S, bool Save) {
  TVxBitmap* alpha = S.bitmap.AlphaChannel();
  size_t at = 0;
  for (int y = S.savedY; y < S.savedY + S.savedH; ++y) {
    uint8_t* row = S.bitmap.GetScanLine(y) + 3 * static_cast<int64_t>(S.savedX);
    uint8_t* a = alpha->GetScanLine(y) + S.savedX;
    for (int x = 0; x < S.savedW; ++x, at += 4) {
      if (Save) {
        std::memcpy(&S.saved[at], row + 3 * x, 3);
        S.saved[at + 3] = a[x];
      } else {
        std::memcpy(row + 3 * x, &S.saved[at], 3);
        a[x] = S.saved[at + 3];
      }
    }
  }
}

// Draws one frame onto the screen as its disposal methods ask; false when the screen cannot be had.
// Where a frame goes and what it leaves behind.
struct TFramePlace {
  int x = 0;
  int y = 0;
  TVxGIFAction action = ioGIF_None;
  static TFramePlace Of(const TIOParamsVals& Params) {
    return {Params.GIF_XPos(), Params.GIF_YPos(), Params.GIF_Action()};
  }
};

bool ComposeFrame(TScreen& S, TVxBitmap& Frame, const TFramePlace& Place, const TIOParamsVals& Params,
                  int64_t StreamSize) {
  const TRGB background = Params.GIF_Background();
  const int fx = Place.x;
  const int fy = Place.y;
  const int fw = Frame.Width();
  const int fh = Frame.Height();
  const int sw = std::max(Params.GIF_WinWidth(), fw);
  const int sh = std::max(Params.GIF_WinHeight(), fh);
  // The logical screen is only a claim of the header: it may not outgrow the file by far.
  const uint64_t screenPixels = static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh);
  const uint64_t framePixels = static_cast<uint64_t>(fw) * static_cast<uint64_t>(fh);
  if (!ImagePixelsAllowed(sw, sh) ||
      (screenPixels > framePixels && screenPixels > std::max<uint64_t>(uint64_t{1} << 24, 64 * StreamSize))) {
    return false;
  }
  // The previous frame leaves the screen first, then this frame keeps what it will restore.
  if (S.started) {
    if (S.prevAction == ioGIF_RestorePrev && S.haveSaved) {
      SavedRect(S, false);
    } else if (S.prevAction == ioGIF_DrawBackground) {
      FillRectWith(S.bitmap, S.prevX, S.prevY, S.prevW, S.prevH, background, 0);
    }
  }
  if (!S.started || S.bitmap.IsEmpty()) {
    if (!S.bitmap.Allocate(sw, sh, vx24RGB)) {
      return false;
    }
    FillRectWith(S.bitmap, 0, 0, sw, sh, background, 0);
    S.started = true;
  } else if (S.bitmap.Width() < sw || S.bitmap.Height() < sh) {
    TVxBitmap grown;
    if (!grown.Allocate(sw, sh, vx24RGB)) {
      return false;
    }
    FillRectWith(grown, 0, 0, sw, sh, background, 255);
    S.bitmap.CopyRectTo(grown, 0, 0, 0, 0, S.bitmap.Width(), S.bitmap.Height());
    S.bitmap.AlphaChannel()->CopyRectTo(*grown.AlphaChannel(), 0, 0, 0, 0, S.bitmap.Width(),
                                        S.bitmap.Height());
    S.bitmap.Assign(grown);
  }
  if (Place.action == ioGIF_RestorePrev) {
    S.savedX = std::max(fx, 0);
    S.savedY = std::max(fy, 0);
    S.savedW = std::max(std::min(fx + fw, S.bitmap.Width()) - S.savedX, 0);
    S.savedH = std::max(std::min(fy + fh, S.bitmap.Height()) - S.savedY, 0);
    S.saved.resize(static_cast<size_t>(S.savedW) * S.savedH * 4);
    SavedRect(S, true);
    S.haveSaved = true;
  }
  TVxBitmap* frameAlpha = Frame.HasAlphaChannel() ? Frame.AlphaChannel() : nullptr;
  TVxBitmap* screenAlpha = S.bitmap.AlphaChannel();
  const int x1 = std::max(fx, 0);
  const int x2 = std::min(fx + fw, S.bitmap.Width());
  for (int y = std::max(fy, 0); y < std::min(fy + fh, S.bitmap.Height()); ++y) {
    const uint8_t* a = frameAlpha != nullptr ? frameAlpha->GetScanLine(y - fy) : nullptr;
    uint8_t* row = S.bitmap.GetScanLine(y);
    uint8_t* sa = screenAlpha->GetScanLine(y);
    for (int x = x1; x < x2; ++x) {
      if (a != nullptr && a[x - fx] == 0) {
        continue;
      }
      const TRGB c = Frame.Pixels(x - fx, y - fy);
      std::memcpy(row + 3 * static_cast<int64_t>(x), &c, 3);
      sa[x] = 255;
    }
  }
  screenAlpha->SetFull(false);
  S.prevX = fx;
  S.prevY = fy;
  S.prevW = fw;
  S.prevH = fh;
  S.prevAction = Place.action;
  return true;
}

}  // namespace

void ReadGIFStream(TStream& Stream, TVxBitmap& Bitmap, int& FrameCount, bool NoMask, bool ParamsOnly,
                   TProgressRec& Progress, TIOParamsVals& Params) {
  const int wanted = Params.GIF_ImageIndex();
  bool delivered = false;
  FrameCount = WalkGIF(
      Stream, NoMask, ParamsOnly, Progress, Params, [wanted](int k) { return k == wanted; },
      [&Bitmap, &delivered](int, TVxBitmap& Frame) {
        Bitmap.Assign(Frame);
        delivered = true;
        return false;
      });
  // No frame to show (none there, an empty one, or the one asked for missing): the read failed.
  if (!ParamsOnly && !delivered) {
    Progress.SetAborting();
  }
}

int ReadGIFComposed(TStream& Stream, TVxBitmap& Bitmap, TProgressRec& Progress, TIOParamsVals& Params) {
  if (Params.GIF_RAWLoad()) {
    int count = 0;
    ReadGIFStream(Stream, Bitmap, count, false, false, Progress, Params);
    return count;
  }
  const int wanted = Params.GIF_ImageIndex();
  // Later frames report no progress of their own; the abort flag is shared.
  TProgressRec quiet = Progress;
  if (wanted >= 1) {
    quiet.fOnProgress = nullptr;
  }
  const int64_t streamSize = Stream.Size();
  TScreen screen;
  // The screen starts only with a second frame: a file of one frame is delivered as that frame, and
  // frame 0 waits here until then.
  TVxBitmap first;
  TFramePlace firstPlace;
  TVxPixelFormat lastFormat = vx24RGB;
  int decoded = 0;
  bool failed = false;
  const int count = WalkGIF(
      Stream, false, false, quiet, Params, [wanted](int k) { return k <= wanted; },
      [&](int Index, TVxBitmap& Frame) {
        lastFormat = Frame.PixelFormat();
        decoded = Index + 1;
        if (Index == 0) {
          first.Assign(Frame);
          firstPlace = TFramePlace::Of(Params);
        } else if ((Index == 1 && !ComposeFrame(screen, first, firstPlace, Params, streamSize)) ||
                   !ComposeFrame(screen, Frame, TFramePlace::Of(Params), Params, streamSize)) {
          failed = true;
          return false;
        }
        if (wanted >= 1) {
          Progress.Report(static_cast<int>(int64_t{Index} * 100 / (wanted + 1)));
        }
        return Index < wanted;
      });
  if (count >= 2 && decoded == 1 && !failed && !Progress.IsAborting()) {
    failed = !ComposeFrame(screen, first, firstPlace, Params, streamSize);
  }
  if ((failed && count >= 2) || decoded == 0) {
    Progress.SetAborting();
  }
  if (decoded > 0 && !Progress.IsAborting()) {
    if (count >= 2) {
      if (lastFormat != vx24RGB) {
        screen.bitmap.SetPixelFormat(lastFormat);
      }
      Bitmap.Assign(screen.bitmap);
      Params.SetWidth(Bitmap.Width());
      Params.SetHeight(Bitmap.Height());
      Params.SetGIF_Action(ioGIF_DrawBackground);
      Params.SetGIF_XPos(0);
      Params.SetGIF_YPos(0);
    } else {
      Bitmap.Assign(first);
    }
  }
  Params.SetImageIndex(wanted);
  return count;
}

void RegisterGIFCodec() {
  TVxGlobalSettings& global = GetGlobalSettings();
  global.SetDefGIF_LZWDECOMPFUNC(&GIFLZWDecode);
  global.SetDefGIF_LZWCOMPFUNC(&GIFLZWEncode);
  TVxFormatCodec codec;
  codec.Read = [](TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                  bool Preview) {
    if (Preview) {
      int count = 0;
      TVxBitmap unused;
      ReadGIFStream(Stream, unused, count, true, true, Progress, Params);
      return;
    }
    Bitmap.RemoveAlphaChannel(false, 0);
    ReadGIFComposed(Stream, Bitmap, Progress, Params);
  };
  codec.AfterRead = [](TImageIO& IO, bool) {
    const TIOParamsVals& p = IO.Params();
    IO.SetBackground(ToColor(p.GIF_FlagTranspColor() ? p.GIF_TranspColor() : p.GIF_Background()));
  };
  codec.Write = [](TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    WriteGIFStream(Stream, Bitmap, Params, Progress);
  };
  RegisterFormatCodec(kGIFFileType, std::move(codec));
}

}  // namespace vx
