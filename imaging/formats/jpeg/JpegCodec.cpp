// The JPEG codec of the I/O object: framed streams, the alpha channel, and the metadata a save refreshes.
#include "imaging/formats/jpeg/JpegCodec.h"

#include <cstring>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegFrame.h"
#include "imaging/formats/metadata/ExifBlock.h"

namespace vx {

namespace {

constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP13 = 0xED;

// A stream may carry a JPEG framed as "JFIF", a zero byte, three bytes and the JPEG's length (32-bit
// little-endian); the read then leaves the stream just after the JPEG.
void ReadJpegCodec(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview) {
  const int64_t start = Stream.Position();
  uint8_t head[12] = {};
  int64_t framedLength = -1;
  if (Stream.Read(head, sizeof head) == sizeof head && std::memcmp(head, "JFIF", 5) == 0) {
    framedLength =
        int64_t{head[8]} | (int64_t{head[9]} << 8) | (int64_t{head[10]} << 16) | (int64_t{head[11]} << 24);
  } else {
    Stream.SetPosition(start);
  }
  TJpegReadOptions options = JpegLoadOptions(Params);
  options.ParamsOnly = Preview;
  ReadJpegStream(Stream, Bitmap, Params, Progress, options);
  if (framedLength >= 0) {
    Stream.SetPosition(start + 12 + framedLength);
  }
}

void BeforeJpegRead(TImageIO& IO, bool) {
  if (TVxBitmap* bitmap = IO.VxBitmap()) {
    bitmap->RemoveAlphaChannel(false, 0);
  }
}

// The save's own steps: the image in a form the writer takes, then the metadata blocks refreshed. A
// block too long for one marker refuses the save rather than being cut or stored with a wrapped length.
void BeforeJpegWrite(TImageIO& IO) {
  TVxBitmap* bitmap = IO.VxBitmap();
  TIOParamsVals& params = IO.Params();
  // CMYK saved as CMYK is written from its own inks.
  const bool cmykKept =
      bitmap != nullptr && bitmap->PixelFormat() == vxCMYK &&
      (params.JPEG_ColorSpace() == ioJPEG_CMYK || params.JPEG_ColorSpace() == ioJPEG_YCbCrK);
  if (bitmap != nullptr && bitmap->PixelFormat() != vx24RGB && bitmap->PixelFormat() != vx1g && !cmykKept) {
    bitmap->SetPixelFormat(vx24RGB);
  }
  RefreshPhotoshopResolution(params);
  TVxMarkerList& list = params.JPEG_MarkerList();
  TVxIPTCInfoList& iptc = params.IPTC_Info();
  if (iptc.UserChanged() || (iptc.Count() > 0 && list.Count() == 0)) {
    std::vector<uint8_t> buffer;
    iptc.SaveToStandardBuffer(buffer, true);
    const int idx = list.IndexOf(kAPP13);
    if (buffer.size() > TVxMarkerList::kMaxMarkerData) {
      throw EVxJpegException("IPTC data too large for a JPEG marker");
    }
    if (!buffer.empty()) {
      if (idx >= 0) {
        list.SetMarker(idx, kAPP13, buffer.data(), buffer.size());
      } else {
        list.AddMarker(kAPP13, buffer.data(), buffer.size());
      }
    } else if (idx >= 0) {
      list.DeleteMarker(idx);
    }
  }
  for (int i = 0; i < list.Count(); ++i) {
    if (list.GetMarkerType(i) == kAPP1 && IsXMPMarker(list.GetMarkerData(i), list.GetMarkerLength(i))) {
      list.DeleteMarker(i);
      break;
    }
  }
  if (!params.XMP_Info().empty()) {
    std::vector<uint8_t> data;
    if (!BuildXMPMarker(params.XMP_Info(), data)) {
      throw EVxJpegException("XMP data too large for a JPEG marker");
    }
    list.AddMarker(kAPP1, data.data(), data.size());
  }
  // The EXIF block is rebuilt from the fields; one that cannot fit a marker even without its thumbnail
  // and maker note is left out.
  if (params.EXIF_HasEXIFData()) {
    for (int i = 0; i < list.Count(); ++i) {
      if (list.GetMarkerType(i) == kAPP1 &&
          IsEXIFMarkerData(list.GetMarkerData(i), list.GetMarkerLength(i))) {
        list.DeleteMarker(i);
        break;
      }
    }
    std::vector<uint8_t> block;
    if (BuildEXIFAPP1(params, block)) {
      list.AddMarker(kAPP1, block.data(), block.size());
    }
  }
}

}  // namespace

void RegisterJpegCodec() {
  TVxFormatCodec codec;
  codec.Read = ReadJpegCodec;
  codec.Write = WriteJpegStream;
  codec.BeforeRead = BeforeJpegRead;
  codec.BeforeWrite = BeforeJpegWrite;
  RegisterFormatCodec(kJPEGFileType, std::move(codec));
}

}  // namespace vx
