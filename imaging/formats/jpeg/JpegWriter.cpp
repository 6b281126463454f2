// JPEG writer: encoding a TVxBitmap through libjpeg with the parameters' options and markers.
#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "imaging/formats/jpeg/JpegPrivate.h"

namespace vx {

namespace {

// The JFIF density fields hold 16 bits and a density of 0 means no density at all.
UINT16 JfifDensity(int32_t dpi, int fallback) {
  // A dpi of 0 takes the fallback, and the result is clamped to 1..65535. For example, 0 with
  // fallback 72 gives 72, 70000 gives 65535 and -5 gives 1.
  const int32_t v = dpi != 0 ? dpi : fallback;
  return static_cast<UINT16>(std::clamp<int32_t>(v, 1, 65535));
}

}  // namespace

// Every existing APP2 marker is deleted first, so afterwards the list holds only this profile's
// chunks. When the profile is empty or needs more than 255 chunks, the list is left with no APP2
// at all.
void EmbedInputICCProfile(TIOParamsVals& Params) {
  TVxMarkerList& list = Params.JPEG_MarkerList();
  list.DeleteMarkerInstances(JPEG_APP0 + 2);
  const TVxICC& icc = Params.InputICCProfile();
  const uint8_t* raw = icc.Raw();
  const size_t length = icc.RawLength();
  if (raw == nullptr || length == 0) {
    return;
  }
  // This rounds up: a profile one byte longer than two chunks needs 3 chunks.
  const size_t count = (length + kICCChunkSize - 1) / kICCChunkSize;
  // The chunk count is one byte: a profile of more than 255 chunks cannot be embedded.
  if (count > 255) {
    return;
  }
  std::vector<uint8_t> data;
  for (size_t i = 0; i < count; ++i) {
    // Every chunk is full except possibly the last, which takes the remainder.
    const size_t n = std::min(kICCChunkSize, length - i * kICCChunkSize);
    // Each chunk starts with "ICC_PROFILE" and its zero terminator, then the 1-based chunk number
    // and the total count, then the profile bytes.
    data.assign({'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, static_cast<uint8_t>(i + 1),
                 static_cast<uint8_t>(count)});
    data.insert(data.end(), raw + i * kICCChunkSize, raw + i * kICCChunkSize + n);
    list.AddMarker(JPEG_APP0 + 2, data.data(), data.size());
  }
}

// Works on a copy of the first APP13's bytes. The marker is replaced only when
// RefreshResolutionResource reports success, so on failure the original stays.
void RefreshPhotoshopResolution(TIOParamsVals& Params) {
  TVxMarkerList& list = Params.JPEG_MarkerList();
  const int idx = list.IndexOf(JPEG_APP0 + 13);
  if (idx < 0) {
    return;
  }
  std::vector<uint8_t> data(list.GetMarkerData(idx), list.GetMarkerData(idx) + list.GetMarkerLength(idx));
  if (RefreshResolutionResource(data.data(), data.size(), Params.DpiX(), Params.DpiY())) {
    list.SetMarker(idx, JPEG_APP0 + 13, data.data(), data.size());
  }
}

// Any fault ends in one of three ways. A bitmap that cannot be converted or has no size only sets
// the abort flag and returns. A stream failure caught by the destination is rethrown. A codec
// failure throws EVxJpegException with libjpeg's message. The steps run in a fixed order: convert
// the pixels, set the parameters and start compression, write the markers, write the rows, then
// finish.
void WriteJpegStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  const TIOJPEGColorspace space = Params.JPEG_ColorSpace();
  const bool cmykInput = space == ioJPEG_CMYK || space == ioJPEG_YCbCrK;
  // A CMYK image keeps its inks in a CMYK file: its rows hold them as the file stores them (255 is no
  // ink), so they go in as they are, never through RGB and back.
  const bool cmykRows = cmykInput && Bitmap.PixelFormat() == vxCMYK;
  TVxBitmap* source = &Bitmap;
  std::unique_ptr<TVxBitmap> converted;
  // Every other case, including a CMYK bitmap going to a non-CMYK file, is copied and converted to
  // 24-bit RGB. The caller's bitmap is never changed.
  if (Bitmap.PixelFormat() != vx24RGB && !cmykRows) {
    converted = std::make_unique<TVxBitmap>();
    converted->Assign(Bitmap);
    if (!converted->SetPixelFormat(vx24RGB)) {
      Progress.SetAborting();
      return;
    }
    source = converted.get();
  }
  const int width = source->Width();
  const int height = source->Height();
  if (width <= 0 || height <= 0) {
    Progress.SetAborting();
    return;
  }

  // The same flag pointer goes to the encoder and to the destination, so an abort also stops
  // libjpeg's writes.
  std::atomic<bool>* abortFlag = Progress.Aborting;
  bool failed = false;
  int errorCode = 0;
  std::exception_ptr streamFailure;
  {
    TJpegEncoder enc(abortFlag);
    jpeg_compress_struct* info = &enc.Info();
    failed = !enc.Ok();
    if (!failed) {
      enc.SetJpegDestStream(Stream, abortFlag);
    }
    // When setup failed or an abort is already set, nothing is written and only the codec's error
    // code is kept.
    if (failed || Progress.IsAborting()) {
      errorCode = enc.Err().ErrorCode;
    } else {
      J_COLOR_SPACE stored = JCS_YCbCr;
      switch (space) {
        case ioJPEG_RGB:
          stored = JCS_RGB;
          break;
        case ioJPEG_GRAYLEV:
          stored = JCS_GRAYSCALE;
          break;
        case ioJPEG_CMYK:
          stored = JCS_CMYK;
          break;
        case ioJPEG_YCbCrK:
          stored = JCS_YCCK;
          break;
        default:
          stored = JCS_YCbCr;
          break;
      }
      info->image_width = static_cast<JDIMENSION>(width);
      info->image_height = static_cast<JDIMENSION>(height);
      info->input_components = cmykInput ? 4 : 3;
      // Rows go in as the buffer holds them, blue first.
      info->in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
      const int quality = Params.JPEG_Quality();
      const bool progressive = Params.JPEG_Progressive();
      const TIOJPEGCromaSubsampling sub = Params.JPEG_CromaSubsampling();
      const UINT16 xDensity = JfifDensity(Params.DpiX(), GetGlobalSettings().DefaultDPIX());
      const UINT16 yDensity = JfifDensity(Params.DpiY(), GetGlobalSettings().DefaultDPIY());
      const J_DCT_METHOD dct = JpegDctMethod(Params.JPEG_DCTMethod());
      const boolean optimize = Params.JPEG_OptimalHuffman() ? TRUE : FALSE;
      const int smooth = std::clamp(Params.JPEG_Smooth(), 0, 100);
      // Every libjpeg call that can raise a codec error runs inside JpegGuard, which returns false
      // when one occurs. The lambda captures copies of the values computed above.
      failed = !JpegGuard(enc.Err(), [=] {
        jpeg_set_defaults(info);
        jpeg_set_colorspace(info, stored);
        info->density_unit = 1;
        info->X_density = xDensity;
        info->Y_density = yDensity;
        info->dct_method = dct;
        info->optimize_coding = optimize;
        info->smoothing_factor = smooth;
        jpeg_set_quality(info, std::clamp(quality, 0, 100), TRUE);
        // Luma sampling is 1x1 (4:4:4) for ioJPEG_NONE, 2x2 (4:2:0) for ioJPEG_HIGH and 2x1
        // (4:2:2) otherwise, with both chroma components at 1x1. This applies only when the file
        // stores YCbCr.
        if (stored == JCS_YCbCr) {
          info->comp_info[0].h_samp_factor = sub == ioJPEG_NONE ? 1 : 2;
          info->comp_info[0].v_samp_factor = sub == ioJPEG_HIGH ? 2 : 1;
          for (int c = 1; c < 3; ++c) {
            info->comp_info[c].h_samp_factor = 1;
            info->comp_info[c].v_samp_factor = 1;
          }
        }
        if (stored == JCS_CMYK) {
          info->write_JFIF_header = TRUE;
        }
        if (progressive) {
          jpeg_simple_progression(info);
        }
        // Starting compression writes the frame's leading headers, so every marker from the list
        // follows them.
        jpeg_start_compress(info, TRUE);
      });
      if (!failed) {
        TVxICC& icc = Params.InputICCProfile();
        // The profile is embedded only when it is valid and has not already been applied to the
        // pixels.
        if (icc.RawLength() > 0 && icc.IsValid() && !icc.IsApplied()) {
          EmbedInputICCProfile(Params);
        }
        TVxMarkerList& list = Params.JPEG_MarkerList();
        list.Sort();
        for (int i = 0; i < list.Count() && !failed; ++i) {
          const int type = list.GetMarkerType(i);
          // APP14 entries from the list are skipped, because for CMYK and YCCK jpeg_set_colorspace
          // has libjpeg write its own Adobe marker. The loop stops at the first marker that fails.
          if (type == JPEG_APP0 + 14) {
            continue;
          }
          const uint8_t* data = list.GetMarkerData(i);
          const unsigned length = list.GetMarkerLength(i);
          failed = !JpegGuard(enc.Err(), [=] { jpeg_write_marker(info, type, data, length); });
        }
      }
      std::vector<uint8_t> row;
      // The buffer is needed only when a CMYK file is fed from RGB rows, one converted line at a
      // time, at 4 bytes per pixel.
      if (!failed && cmykInput && !cmykRows) {
        row.resize(static_cast<size_t>(width) * 4);
      }
      int lastPercent = -1;
      // Percent per row: a height of 200 gives 0.5, so rows 1 and 2 report 0 and 1. A report is
      // sent only when the percent changes.
      Progress.per1 = 100.0 / height;
      for (int y = 0; y < height && !failed && !Progress.IsAborting(); ++y) {
        uint8_t* line = source->GetScanLine(y);
        if (line == nullptr) {
          Progress.SetAborting();
          break;
        }
        if (cmykInput && !cmykRows) {
          // The BGR row is converted into the temporary CMYK row, leaving the source bitmap
          // untouched.
          ConvertColor(line, vxcmsBGR, row.data(), vxcmsCMYK, width, &Params);
          line = row.data();
        }
        JSAMPROW rows[1] = {line};
        JSAMPARRAY arr = rows;
        failed = !JpegGuard(enc.Err(), [=] { jpeg_write_scanlines(info, arr, 1); });
        const int percent = static_cast<int>((y + 1) * Progress.per1);
        if (percent != lastPercent) {
          lastPercent = percent;
          Progress.Report(percent);
        }
      }
      // An aborted or failed write is not finished, which leaves a partial stream.
      if (!failed && !Progress.IsAborting()) {
        failed = !JpegGuard(enc.Err(), [=] { jpeg_finish_compress(info); });
      }
      errorCode = enc.Err().ErrorCode;
    }
    if (enc.Dest() != nullptr) {
      streamFailure = enc.Dest()->Failure;
    }
  }
  // A stream failure takes precedence over a codec error raised by it.
  if (streamFailure) {
    std::rethrow_exception(streamFailure);
  }
  if (failed) {
    throw EVxJpegException(JpegMessageText(errorCode));
  }
}

}  // namespace vx
