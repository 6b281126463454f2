// JPEG reader: decoding through libjpeg into a TVxBitmap with the file's parameters, markers and profile.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/StreamPosition.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "imaging/formats/jpeg/JpegPrivate.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"
#include "imaging/formats/metadata/ExifBlock.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "imaging/operations/BandRunner.h"
#include "platform/SystemInfo.h"

namespace vx {

namespace {

// JCS_YCbCr and every space not listed map to the YCbCr setting.
TIOJPEGColorspace ParamsColorSpace(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE:
      return ioJPEG_GRAYLEV;
    case JCS_RGB:
      return ioJPEG_RGB;
    case JCS_CMYK:
      return ioJPEG_CMYK;
    case JCS_YCCK:
      return ioJPEG_YCbCrK;
    default:
      return ioJPEG_YCbCr;
  }
}

// Spaces not listed report the file's own component count.
int SamplesOf(J_COLOR_SPACE cs, int components) {
  switch (cs) {
    case JCS_GRAYSCALE:
      return 1;
    case JCS_RGB:
    case JCS_YCbCr:
      return 3;
    case JCS_CMYK:
    case JCS_YCCK:
      return 4;
    default:
      return components;
  }
}

// AUTOCALC picks the largest divisor (8, 4, 2, then 1) whose integer-divided frame still covers
// the requested size. For example, 4000 x 3000 with 800 x 600 wanted: 8 gives 500 x 375, which is
// too small, while 4 gives 1000 x 750, so the result is 4.
int ScaleDivisor(const TIOParamsVals& Params, JDIMENSION width, JDIMENSION height) {
  switch (Params.JPEG_Scale()) {
    case ioJPEG_HALF:
      return 2;
    case ioJPEG_QUARTER:
      return 4;
    case ioJPEG_EIGHTH:
      return 8;
    case ioJPEG_AUTOCALC: {
      if (Params.Width() <= 0 || Params.Height() <= 0) {
        return 1;
      }
      for (int n = 3; n >= 0; --n) {
        const int64_t d = int64_t{1} << n;
        if (static_cast<int64_t>(width) / d >= Params.Width() &&
            static_cast<int64_t>(height) / d >= Params.Height()) {
          return static_cast<int>(d);
        }
      }
      return 1;
    }
    default:
      return 1;
  }
}

// Rows of CMYK decoded at once before they are converted side by side.
constexpr int kCMYKChunkRows = 64;

// The markers the library kept, back into the list: every APPn and COM in file order, except the file's
// first APP0 when it is the first marker (the JFIF header, which the writer makes anew).
void StoreKeptMarkers(jpeg_decompress_struct& info, TVxMarkerList& list) {
  // Marker data longer than the list's limit are cut to kMaxMarkerData bytes.
  list.Clear();
  bool first = true;
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (first && m->marker == JPEG_APP0) {
      first = false;
      continue;
    }
    first = false;
    list.AddMarker(m->marker, m->data, std::min<size_t>(m->data_length, TVxMarkerList::kMaxMarkerData));
  }
}

// The first APP1 holding an EXIF block fills the EXIF fields and the thumbnail. Its resolution is taken
// unless a JFIF header gave one (other than 1 x 1); with JPEG_EnableAdjustOrientation the picture is
// turned upright by it.
void ReadExifFromMarkers(TVxBitmap& Bitmap, TIOParamsVals& Params, bool JFIFDensity) {
  // Taken before ReadEXIFFromAPP1, which may overwrite the DPI with the EXIF resolution.
  const int32_t dpiX = Params.DpiX();
  const int32_t dpiY = Params.DpiY();
  const TVxMarkerList& list = Params.JPEG_MarkerList();
  for (int i = 0; i < list.Count(); ++i) {
    if (list.GetMarkerType(i) != JPEG_APP0 + 1 ||
        !ReadEXIFFromAPP1(list.GetMarkerData(i), list.GetMarkerLength(i), Params)) {
      continue;
    }
    // The EXIF resolution already came in inches (centimetres converted) and set the DPI; a JFIF header
    // that gave one keeps its own.
    if (JFIFDensity && (dpiX != 1 || dpiY != 1)) {
      Params.SetDpiX(dpiX);
      Params.SetDpiY(dpiY);
    }
    // Orientation is reset to 1 once applied, so the parameters describe the picture as it now
    // stands.
    if (Params.JPEG_EnableAdjustOrientation()) {
      ApplyExifOrientation(Bitmap, Params.EXIF_Orientation());
      Params.SetEXIF_Orientation(1);
    }
    // Only the first APP1 that reads as EXIF is used.
    return;
  }
}

void ReadMetadataFromMarkers(TVxBitmap& Bitmap, TIOParamsVals& Params, bool JFIFDensity) {
  ReadExifFromMarkers(Bitmap, Params, JFIFDensity);
  TVxMarkerList& list = Params.JPEG_MarkerList();
  for (int i = 0; i < list.Count(); ++i) {
    // IPTC comes from the first APP13 that loads; XMP comes from the first APP1 holding a packet,
    // taken from the packet start to the marker's end.
    if (list.GetMarkerType(i) == JPEG_APP0 + 13 &&
        Params.IPTC_Info().LoadFromStandardBuffer(list.GetMarkerData(i), list.GetMarkerLength(i))) {
      break;
    }
  }
  for (int i = 0; i < list.Count(); ++i) {
    if (list.GetMarkerType(i) != JPEG_APP0 + 1) {
      continue;
    }
    const uint8_t* data = list.GetMarkerData(i);
    const size_t length = list.GetMarkerLength(i);
    if (const uint8_t* packet = IsXMPMarker(data, length)) {
      Params.SetXMP_Info(std::string(reinterpret_cast<const char*>(packet), data + length - packet));
      break;
    }
  }
}

struct TDecodeState {
  int lines = 0;
  int lastPercent = -1;
};

void ReportLines(TProgressRec& Progress, TDecodeState& state, int outputHeight) {
  // The percentage is recomputed from all lines so far and reported only when it changes. For
  // example, with 400 output lines, 3 lines give 0 and 4 lines give 1.
  Progress.per1 = 100.0 / outputHeight;
  const int percent = static_cast<int>(state.lines * Progress.per1);
  if (percent != state.lastPercent) {
    state.lastPercent = percent;
    Progress.Report(percent);
  }
}

// One library call per guard: the guarded lambdas capture only pointers and plain values.
bool ReadLine(TJpegDecoder& dec, uint8_t* row, JDIMENSION& got) {
  jpeg_decompress_struct* info = &dec.Info();
  JSAMPROW rows[1] = {row};
  JDIMENSION* out = &got;
  JSAMPARRAY arr = rows;
  // The count goes out through a pointer: if the library jumps back, got keeps the value the
  // caller set.
  return JpegGuard(dec.Err(), [info, arr, out] { *out = jpeg_read_scanlines(info, arr, 1); });
}

}  // namespace

TJpegReadOptions JpegLoadOptions(const TIOParamsVals& Params) {
  TJpegReadOptions o;
  // Only the pixel-format choice comes from the parameters; every other option keeps its default.
  o.NativePixelFormat = Params.IsNativePixelFormat();
  return o;
}

// Returns the number of lines decoded. It is 0 when no SOI was found, when the decode stopped
// before any line, or when the EXIF thumbnail was used instead.
int ReadJpegStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   const TJpegReadOptions& Options) {
  if (Params.JPEG_GetExifThumbnail()) {
    if (TVxBitmap* thumb = Params.EXIF_Bitmap()) {
      thumb->FreeImage();
    }
    // The flag is cleared for the nested params-only read, so that read does not enter this branch
    // again; that read's metadata pass fills EXIF_Bitmap.
    Params.SetJPEG_GetExifThumbnail(false);
    const int32_t wantW = Params.Width();
    const int32_t wantH = Params.Height();
    const int64_t start = Stream.Position();
    TJpegReadOptions pre = Options;
    pre.ReadICCProfile = false;
    pre.ReadMetadata = true;
    pre.ParamsOnly = true;
    pre.LinesToRead = -1;
    ReadJpegStream(Stream, Bitmap, Params, Progress, pre);
    // Back to where this read began: the JPEG may sit inside a larger stream.
    Stream.SetPosition(start);
    Params.SetJPEG_GetExifThumbnail(true);
    if (TVxBitmap* thumb = Params.EXIF_Bitmap(); thumb != nullptr && !thumb->IsEmpty()) {
      Bitmap.Assign(*thumb);
      return 0;
    }
    // The params-only read replaced the requested size with the full image size, so the request is
    // put back for the real decode.
    Params.SetWidth(wantW);
    Params.SetHeight(wantH);
    Params.SetOriginalWidth(wantW);
    Params.SetOriginalHeight(wantH);
  }

  Params.SetJPEG_WarningTot(0);
  Params.SetJPEG_WarningCode(0);
  // A negative position means no start-of-image marker was found.
  const int64_t soi = FindJpegSOI(Stream);
  if (soi < 0) {
    Progress.SetAborting();
    return 0;
  }
  Stream.SetPosition(soi);
  if (Options.ReadICCProfile) {
    // This reads its own pass over the markers and leaves the stream where it was.
    ReadJpegICCProfile(Stream, Params);
  }
  const bool iccActive = GetGlobalSettings().EnableCMS() &&
                         (Params.InputICCProfile().IsValid() || Params.DefaultICCProfile().IsValid());

  TDecodeState state;
  std::atomic<bool>* abortFlag = Progress.Aborting;
  bool failed = false;
  bool started = false;
  // Without a JFIF header the library's density is its own 1 x 1, whatever the parameters held before.
  bool jfifDensity = false;
  {
    TJpegDecoder dec(abortFlag);
    jpeg_decompress_struct* info = &dec.Info();
    // Initialising the library can fail, and the abort flag may already be set.
    failed = !dec.Ok() || Progress.IsAborting();
    // A separate tables stream is read first as a tables-only datastream, so that abbreviated
    // image data can use its tables; params-only reads skip it.
    if (!failed && Options.TablesStream != nullptr && Options.TablesStream != &Stream &&
        !Options.ParamsOnly) {
      dec.SetJpegSourceStream(*Options.TablesStream, abortFlag);
      failed = !JpegGuard(dec.Err(), [info] { jpeg_read_header(info, FALSE); });
    }
    if (!failed) {
      dec.SetJpegSourceStream(Stream, abortFlag);
      failed = !JpegGuard(dec.Err(), [info] {
        // Marker saving must be requested before the header is read; COM and every APPn are kept
        // at up to 0xFFFF bytes each.
        jpeg_save_markers(info, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) {
          jpeg_save_markers(info, JPEG_APP0 + m, 0xFFFF);
        }
        jpeg_read_header(info, TRUE);
      });
    }
    if (!failed) {
      Params.SetImageCount(1);
      Params.SetBitsPerSample(8);
      Params.SetJPEG_ColorSpace(ParamsColorSpace(info->jpeg_color_space));
      Params.SetSamplesPerPixel(SamplesOf(info->jpeg_color_space, info->num_components));
      Params.FreeColorMap();
      Params.SetJPEG_Progressive(info->progressive_mode != 0);
      Params.SetOriginalWidth(static_cast<int32_t>(info->image_width));
      Params.SetOriginalHeight(static_cast<int32_t>(info->image_height));
      const J_COLOR_SPACE file = info->jpeg_color_space;
      const bool known = file == JCS_GRAYSCALE || file == JCS_RGB || file == JCS_YCbCr || file == JCS_CMYK ||
                         file == JCS_YCCK;
      const bool nativeGrey = file == JCS_GRAYSCALE && Options.NativePixelFormat;
      // YCbCr stays raw only on request. Both CMYK and YCCK files come out as CMYK. A space not in
      // the known set keeps the library's own output space.
      if (Options.RawYCbCr && file == JCS_YCbCr) {
        info->out_color_space = JCS_YCbCr;
      } else if (file == JCS_CMYK || file == JCS_YCCK) {
        info->out_color_space = JCS_CMYK;
      } else if (nativeGrey) {
        info->out_color_space = JCS_GRAYSCALE;
      } else if (known) {
        // Blue, green, red straight from the library, as the image buffer holds them.
        info->out_color_space = JCS_EXT_BGR;
      }
      info->dct_method = JpegDctMethod(Params.JPEG_DCTMethod());
      if (info->saw_JFIF_marker) {
        jfifDensity = true;
        // Unit 2 is dots per centimetre, truncated after scaling: 118 becomes 299.72, stored as
        // 299. Any other unit, including 0, is copied as it stands.
        if (info->density_unit == 2) {
          Params.SetDpiX(static_cast<int32_t>(Trunc(info->X_density * 2.54)));
          Params.SetDpiY(static_cast<int32_t>(Trunc(info->Y_density * 2.54)));
        } else {
          Params.SetDpiX(info->X_density);
          Params.SetDpiY(info->Y_density);
        }
      }
      // A divisor d asks the library for 1/d scaling; the divisor is recorded as the scale used.
      const int divisor = ScaleDivisor(Params, info->image_width, info->image_height);
      info->scale_num = 1;
      info->scale_denom = static_cast<unsigned>(divisor);
      Params.SetJPEG_Scale_Used(divisor);

      if (Options.ParamsOnly) {
        // Only the header is read, so the full, unscaled size is reported and no decoding starts.
        Params.SetWidth(static_cast<int32_t>(info->image_width));
        Params.SetHeight(static_cast<int32_t>(info->image_height));
      } else if (!known) {
        // Two, five or more components: nothing this buffer can hold.
        Progress.SetAborting();
        failed = true;
      } else {
        // The scaled output size is needed before the byte limit can be checked at 4 bytes per
        // output pixel.
        failed = !JpegGuard(dec.Err(), [info] { jpeg_calc_output_dimensions(info); });
        uint64_t bytes = 0;
        // The frame against the per-image limit before the library allocates anything for it.
        if (!failed && (!ImagePixelsAllowed(info->image_width, info->image_height) ||
                        !ImageBytes(int64_t{info->output_width} * 4, info->output_height, bytes))) {
          Progress.SetAborting();
          failed = true;
        }
        if (!failed) {
          // The progress monitor may set the abort flag during the start, for example after the
          // scan cap.
          failed = !JpegGuard(dec.Err(), [info] { jpeg_start_decompress(info); }) || Progress.IsAborting();
        }
        if (!failed) {
          started = true;
        }
      }
      if (started) {
        const int outW = static_cast<int>(info->output_width);
        const int outH = static_cast<int>(info->output_height);
        Params.SetWidth(outW);
        Params.SetHeight(outH);
        const J_COLOR_SPACE out = info->out_color_space;
        TVxPixelFormat format = vx24RGB;
        if (Options.NativePixelFormat) {
          // Without the native option every output is stored as 24-bit, and grey or CMYK rows are
          // converted on the way.
          format = out == JCS_GRAYSCALE ? vx8g : out == JCS_CMYK ? vxCMYK : vx24RGB;
        }
        if (!Bitmap.Allocate(outW, outH, format)) {
          Progress.SetAborting();
          failed = true;
        }
        // A negative LinesToRead means the whole image.
        const int linesToRead = Options.LinesToRead < 0 ? Bitmap.Height() : Options.LinesToRead;
        const TVxPixelFormat have = Bitmap.PixelFormat();
        const bool cmykTo24 = out == JCS_CMYK && have != vxCMYK;
        // With colour management on, colour rows are decoded into a side buffer and converted
        // through the profile into the bitmap row.
        const bool iccRows = iccActive && out == JCS_EXT_BGR && file != JCS_GRAYSCALE;
        std::vector<uint8_t> rowBuffer;
        if (!failed && (iccRows || (out == JCS_GRAYSCALE && have != vx8g))) {
          // Width times 4 covers both the BGR row for the profile and the grey row to expand.
          rowBuffer.resize(static_cast<size_t>(outW) * 4);
        }
        // CMYK rows are decoded a chunk at a time and converted on the band runner.
        std::vector<uint8_t> chunk;
        if (!failed && cmykTo24) {
          chunk.resize(static_cast<size_t>(outW) * 4 * kCMYKChunkRows);
        }
        // With colour management active, conversion runs as one band; otherwise one band per
        // physical core.
        const int bands = iccActive ? 1 : std::max(1, platform::PhysicalCoreCount());
        while (!failed && state.lines < linesToRead && info->output_scanline < info->output_height) {
          if (cmykTo24) {
            const int first = state.lines;
            int n = 0;
            while (n < kCMYKChunkRows && state.lines < linesToRead &&
                   info->output_scanline < info->output_height && !failed) {
              JDIMENSION got = 0;
              failed = !ReadLine(dec, chunk.data() + static_cast<size_t>(n) * outW * 4, got);
              n += static_cast<int>(got);
              state.lines += static_cast<int>(got);
              // A call that returns no line ends the chunk early, and the outer loop stops on n ==
              // 0 below.
              if (got == 0) {
                break;
              }
            }
            if (Options.InvertCMYK) {
              // Each byte v becomes 255 - v before conversion.
              for (size_t i = 0; i < static_cast<size_t>(n) * outW * 4; ++i) {
                chunk[i] = static_cast<uint8_t>(255 - chunk[i]);
              }
            }
            TIOParamsVals* params = &Params;
            // The n decoded rows are split into at most min(bands, n) bands, and each writes
            // bitmap rows first + r.
            RunInBands(n, std::min(bands, n), [&](const TVxBand& band, const TVxBandProgress&) {
              for (int r = band.first; r < band.first + band.count; ++r) {
                if (uint8_t* dst = Bitmap.GetScanLine(first + r)) {
                  ConvertColor(chunk.data() + static_cast<size_t>(r) * outW * 4, vxcmsCMYK, dst, vxcmsBGR,
                               outW, params);
                }
              }
            });
            ReportLines(Progress, state, outH);
            if (n == 0 || Progress.IsAborting()) {
              break;
            }
            continue;
          }
          uint8_t* dst = Bitmap.GetScanLine(state.lines);
          if (dst == nullptr) {
            break;
          }
          uint8_t* target = rowBuffer.empty() ? dst : rowBuffer.data();
          JDIMENSION got = 0;
          failed = !ReadLine(dec, target, got);
          if (failed) {
            break;
          }
          if (iccRows) {
            ConvertColor(target, vxcmsBGR, dst, vxcmsBGR, outW, &Params);
          } else if (target != dst) {
            // Each grey byte fills the three bytes of its pixel in the bitmap row.
            for (int x = outW - 1; x >= 0; --x) {
              dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = target[x];
            }
          }
          state.lines += static_cast<int>(got);
          ReportLines(Progress, state, outH);
          if (got == 0 || Progress.IsAborting()) {
            break;
          }
        }
        // Stopping short of the requested lines, for any reason, counts as an abort.
        if (state.lines < linesToRead) {
          Progress.SetAborting();
          failed = true;
        }
      }
    }
    if (dec.Ok()) {
      // Markers are kept even after a failed decode, as long as the library object exists.
      StoreKeptMarkers(*info, Params.JPEG_MarkerList());
    }
    // On request, the input transform is freed and every APP2 marker is removed from the kept
    // list.
    if (Options.DropAppliedICC && iccActive && Params.InputICCProfile().IsTransforming()) {
      Params.InputICCProfile().FreeTransform();
      Params.JPEG_MarkerList().DeleteMarkerInstances(JPEG_APP0 + 2);
    }
    if (started && !failed) {
      // Detached so that a set abort flag cannot stop the finishing calls.
      dec.DetachAbortFlag();
      if (info->output_scanline < info->output_height) {
        // Fewer lines than the image has were asked for: the decode ends without reading the rest.
        jpeg_abort_decompress(info);
      } else if (!JpegGuard(dec.Err(), [info] { jpeg_finish_decompress(info); })) {
        Progress.SetAborting();
      }
    }
    if (dec.Ok() && info->err->num_warnings > 0) {
      Params.SetJPEG_WarningTot(static_cast<int32_t>(info->err->num_warnings));
      Params.SetJPEG_WarningCode(dec.Err().LastWarning);
    }
  }
  if (Options.ReadMetadata) {
    // Runs after the decoder is gone, on the kept markers and the JFIF density flag.
    ReadMetadataFromMarkers(Bitmap, Params, jfifDensity);
  }
  return state.lines;
}

void ReadJpegICCProfile(TStream& Stream, TIOParamsVals& Params) {
  // The stream position is restored when the keeper goes out of scope.
  TStreamPositionKeeper keep(Stream);
  TVxBufferedReadStream reader(Stream, 8192, true);
  TJpegICCChunks chunks;
  uint8_t b = 0;
  while (reader.Read(&b, 1) == 1) {
    if (b != 0xFF) {
      continue;
    }
    uint8_t code = 0;
    if (reader.Read(&code, 1) != 1) {
      break;
    }
    // Codes up to 0xBF, which include the stuffed 0x00, are skipped, as are RSTn and SOI. A fill
    // 0xFF is stepped back over so the next pass reads it as a marker prefix.
    if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8) || code == 0xFF) {
      if (code == 0xFF) {
        // A fill byte: the code follows it.
        reader.Seek(-1, soCurrent);
      }
      continue;
    }
    const bool segment = code == 0xC4 || code == 0xC8 || code == 0xCC || (code >= 0xDA && code <= 0xFE);
    // Any other code ends the walk, namely a frame header (C0..CF other than C4, C8 and CC) or
    // EOI.
    if (!segment) {
      break;
    }
    uint8_t len[2];
    if (reader.Read(len, 2) != 2) {
      break;
    }
    const int length = (len[0] << 8) | len[1];
    if (length < 2) {
      // A length that does not even count itself: the walk cannot go on.
      break;
    }
    if (code != 0xE2) {
      reader.Seek(length - 2, soCurrent);
      continue;
    }
    std::vector<uint8_t> data(static_cast<size_t>(length - 2));
    if (reader.Read(data.data(), static_cast<int64_t>(data.size())) != static_cast<int64_t>(data.size())) {
      break;
    }
    // Stops once the set is complete or spoiled.
    if (chunks.Add(data.data(), data.size())) {
      break;
    }
  }
  std::vector<uint8_t> profile;
  // If no complete, sound set is found, the parameters' input profile is left untouched.
  if (chunks.Join(profile)) {
    Params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
  }
}

}  // namespace vx
