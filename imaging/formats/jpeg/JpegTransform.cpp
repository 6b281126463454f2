// Lossless JPEG transforms: the block map of each transform run over libjpeg's coefficient arrays, the
// EXIF refresh after it, and the file and stream forms around them.
#include "imaging/formats/jpeg/JpegTransform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/SaveStream.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegFrame.h"
// After jpeglib.h, whose configuration decides which messages exist.
#include <jerror.h>
#include "imaging/formats/jpeg/JpegStreamScan.h"
#include "platform/FileOps.h"

namespace vx {

namespace {

// Every transform is an optional transposition followed by optional mirrors along the output's axes.
struct TBlockMap {
  bool Transposed = false;
  bool MirrorX = false;
  bool MirrorY = false;
};

bool MapOf(int Transform, TBlockMap& Map) {
  switch (Transform) {
    case kJpegCut:
      Map = {false, false, false};
      return true;
    case kJpegFlipHorizontal:
      Map = {false, true, false};
      return true;
    case kJpegFlipVertical:
      Map = {false, false, true};
      return true;
    case kJpegTranspose:
      Map = {true, false, false};
      return true;
    case kJpegTransverse:
      Map = {true, true, true};
      return true;
    case kJpegRotate90:
      Map = {true, true, false};
      return true;
    case kJpegRotate180:
      Map = {false, true, true};
      return true;
    case kJpegRotate270:
      Map = {true, false, true};
      return true;
    default:
      return false;
  }
}

// One output component, in blocks. The mirrors reach over FullX x FullY blocks (whole MCUs of the
// source); blocks past them belong to a partial MCU that cannot move and stay where they are.
struct TComponentPlan {
  JDIMENSION FullX = 0;
  JDIMENSION FullY = 0;
  JDIMENSION OffsetX = 0;  // source blocks skipped by a cut
  JDIMENSION OffsetY = 0;
  JDIMENSION Width = 0;  // output blocks
  JDIMENSION Height = 0;
  int HSamp = 1;  // output sampling
  int VSamp = 1;
  jvirt_barray_ptr Coefs = nullptr;
};

struct TPlan {
  TBlockMap Map;
  bool Gray = false;
  JDIMENSION Width = 0;  // output pixels
  JDIMENSION Height = 0;
  int Components = 0;
  std::array<TComponentPlan, MAX_COMPONENTS> Comp{};
  // The output arrays as the encoder takes them; it keeps this pointer until it is finished.
  std::array<jvirt_barray_ptr, MAX_COMPONENTS> Arrays{};
};

JDIMENSION DivRoundUp(uint64_t a, uint64_t b) {
  return static_cast<JDIMENSION>((a + b - 1) / b);
}

// Works out the output from the source's header. False when the transform cannot be done: an unknown
// code, grey output from anything but YCbCr or grey whose luminance is not sampled at the full rate, or a
// cut outside the picture.
bool MakePlan(const jpeg_decompress_struct& Src, int Transform, bool Gray, const TJpegCutRect& Cut,
              TPlan& Plan) {
  if (!MapOf(Transform, Plan.Map) || Src.num_components < 1 || Src.num_components > MAX_COMPONENTS) {
    return false;
  }
  const jpeg_component_info* comps = Src.comp_info;
  if (Gray &&
      ((Src.jpeg_color_space != JCS_YCbCr && Src.jpeg_color_space != JCS_GRAYSCALE) ||
       comps[0].h_samp_factor != Src.max_h_samp_factor || comps[0].v_samp_factor != Src.max_v_samp_factor)) {
    return false;
  }
  Plan.Gray = Gray;
  Plan.Components = Gray ? 1 : Src.num_components;
  const bool t = Plan.Map.Transposed;
  const uint64_t srcW = Src.image_width;
  const uint64_t srcH = Src.image_height;
  // Pixels per MCU of the source along its own axes. A single component is coded one block per MCU
  // whatever sampling factors its frame declares, and so is a grey output.
  const bool oneBlock = Gray || Src.num_components == 1;
  const uint64_t mcuW = oneBlock ? DCTSIZE : uint64_t(Src.max_h_samp_factor) * DCTSIZE;
  const uint64_t mcuH = oneBlock ? DCTSIZE : uint64_t(Src.max_v_samp_factor) * DCTSIZE;
  const uint64_t mcuCols = srcW / mcuW;
  const uint64_t mcuRows = srcH / mcuH;

  uint64_t outW = t ? srcH : srcW;
  uint64_t outH = t ? srcW : srcH;
  uint64_t offMcuX = 0;
  uint64_t offMcuY = 0;
  if (Transform == kJpegCut) {
    const int64_t x0 = std::max(Cut.Left, 0);
    const int64_t y0 = std::max(Cut.Top, 0);
    const int64_t x1 = std::min<int64_t>(Cut.Right, int64_t(srcW) - 1);
    const int64_t y1 = std::min<int64_t>(Cut.Bottom, int64_t(srcH) - 1);
    if (x1 < x0 || y1 < y0) {
      return false;
    }
    // The cut starts on the MCU grid: the kept area grows to the left and top to reach it.
    offMcuX = uint64_t(x0) / mcuW;
    offMcuY = uint64_t(y0) / mcuH;
    outW = uint64_t(x1) + 1 - offMcuX * mcuW;
    outH = uint64_t(y1) + 1 - offMcuY * mcuH;
  } else {
    // Trim: a partial MCU that a mirror would carry to the left or top edge is dropped, unless the
    // picture has no whole MCU along that axis.
    const uint64_t alongX = t ? mcuRows : mcuCols;
    const uint64_t alongY = t ? mcuCols : mcuRows;
    if (Plan.Map.MirrorX && alongX > 0) {
      outW = alongX * (t ? mcuH : mcuW);
    }
    if (Plan.Map.MirrorY && alongY > 0) {
      outH = alongY * (t ? mcuW : mcuH);
    }
  }
  Plan.Width = static_cast<JDIMENSION>(outW);
  Plan.Height = static_cast<JDIMENSION>(outH);
  const uint64_t outMcuW = t ? mcuH : mcuW;
  const uint64_t outMcuH = t ? mcuW : mcuH;
  for (int c = 0; c < Plan.Components; ++c) {
    // A single component's output frame declares 1 x 1, its one block per MCU.
    const int h = oneBlock ? 1 : comps[c].h_samp_factor;
    const int v = oneBlock ? 1 : comps[c].v_samp_factor;
    TComponentPlan& cp = Plan.Comp[size_t(c)];
    cp.HSamp = t ? v : h;
    cp.VSamp = t ? h : v;
    cp.FullX = static_cast<JDIMENSION>(t ? mcuRows * uint64_t(v) : mcuCols * uint64_t(h));
    cp.FullY = static_cast<JDIMENSION>(t ? mcuCols * uint64_t(h) : mcuRows * uint64_t(v));
    cp.OffsetX = static_cast<JDIMENSION>(offMcuX * uint64_t(h));
    cp.OffsetY = static_cast<JDIMENSION>(offMcuY * uint64_t(v));
    cp.Width = DivRoundUp(outW * uint64_t(cp.HSamp), outMcuW);
    cp.Height = DivRoundUp(outH * uint64_t(cp.VSamp), outMcuH);
    // Every block the output reads must lie inside the source component.
    const uint64_t needX = (t ? cp.Height : cp.Width) + uint64_t(t ? cp.OffsetY : cp.OffsetX);
    const uint64_t needY = (t ? cp.Width : cp.Height) + uint64_t(t ? cp.OffsetX : cp.OffsetY);
    if (needX > comps[c].width_in_blocks || needY > comps[c].height_in_blocks) {
      return false;
    }
  }
  return true;
}

// Asks the source's memory manager for the output arrays, rounded up to whole MCUs as the encoder reads
// them. Called before the coefficients are read, which realises every array at once.
void RequestArrays(j_decompress_ptr Src, TPlan& Plan) {
  for (int c = 0; c < Plan.Components; ++c) {
    TComponentPlan& cp = Plan.Comp[size_t(c)];
    const JDIMENSION cols = DivRoundUp(cp.Width, JDIMENSION(cp.HSamp)) * JDIMENSION(cp.HSamp);
    const JDIMENSION rows = DivRoundUp(cp.Height, JDIMENSION(cp.VSamp)) * JDIMENSION(cp.VSamp);
    cp.Coefs = Src->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(Src), JPOOL_IMAGE, FALSE, cols,
                                             rows, JDIMENSION(cp.VSamp));
  }
}

// The encoder's parameters for the plan: size, grey, swapped sampling and transposed quantisation
// tables. Runs after the critical parameters were copied.
void AdjustParameters(j_compress_ptr Dst, const TPlan& Plan) {
  if (Plan.Gray) {
    const int quant = Dst->comp_info[0].quant_tbl_no;
    jpeg_set_colorspace(Dst, JCS_GRAYSCALE);
    Dst->comp_info[0].quant_tbl_no = quant;
  }
  Dst->image_width = Plan.Width;
  Dst->image_height = Plan.Height;
  for (int c = 0; c < Plan.Components; ++c) {
    Dst->comp_info[c].h_samp_factor = Plan.Comp[size_t(c)].HSamp;
    Dst->comp_info[c].v_samp_factor = Plan.Comp[size_t(c)].VSamp;
  }
  if (Plan.Map.Transposed) {
    for (JQUANT_TBL* table : Dst->quant_tbl_ptrs) {
      if (table == nullptr) {
        continue;
      }
      for (int i = 0; i < DCTSIZE; ++i) {
        for (int j = i + 1; j < DCTSIZE; ++j) {
          std::swap(table->quantval[i * DCTSIZE + j], table->quantval[j * DCTSIZE + i]);
        }
      }
    }
  }
}

// A block's coefficients in natural order; Order[k] is the source index of output coefficient k and
// Sign[k] its factor.
struct TBlockOp {
  std::array<uint8_t, DCTSIZE2> Order{};
  std::array<int8_t, DCTSIZE2> Sign{};
};

TBlockOp MakeBlockOp(bool Transposed, bool NegateU, bool NegateV) {
  TBlockOp op;
  for (int v = 0; v < DCTSIZE; ++v) {
    for (int u = 0; u < DCTSIZE; ++u) {
      const int k = v * DCTSIZE + u;
      op.Order[size_t(k)] = static_cast<uint8_t>(Transposed ? u * DCTSIZE + v : k);
      const bool negate = ((u & 1) != 0 && NegateU) != ((v & 1) != 0 && NegateV);
      op.Sign[size_t(k)] = negate ? -1 : 1;
    }
  }
  return op;
}

// Also true when a coefficient lies outside what an 8-bit baseline stream can code (DC -1024..1023, so
// that any difference fits category 11; AC -1023..1023): a damaged source can decode to such values, and
// the encoder would write a scan no decoder reads back.
bool ApplyBlockOp(const TBlockOp& Op, const JCOEF* In, JCOEF* Out) {
  unsigned outside = static_cast<unsigned>(In[0] + 1024) > 2047u;
  for (int k = 0; k < DCTSIZE2; ++k) {
    const int v = In[Op.Order[size_t(k)]];
    outside |= static_cast<unsigned>(v + 1023) > 2046u && k != 0;
    Out[k] = static_cast<JCOEF>(v * Op.Sign[size_t(k)]);
  }
  return outside != 0;
}

// Fills the output arrays from the source arrays; false when a coefficient cannot be coded. Holds
// nothing with a destructor: the library may jump out of it.
bool ExecutePlan(j_decompress_ptr Src, jvirt_barray_ptr* SrcCoefs, const TPlan& Plan) {
  bool outside = false;
  const j_common_ptr common = reinterpret_cast<j_common_ptr>(Src);
  const bool t = Plan.Map.Transposed;
  // [negate u][negate v]
  TBlockOp ops[2][2];
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      ops[a][b] = MakeBlockOp(t, a != 0, b != 0);
    }
  }
  for (int c = 0; c < Plan.Components; ++c) {
    const TComponentPlan& cp = Plan.Comp[size_t(c)];
    for (JDIMENSION y0 = 0; y0 < cp.Height; y0 += JDIMENSION(cp.VSamp)) {
      JBLOCKARRAY out = Src->mem->access_virt_barray(common, cp.Coefs, y0, JDIMENSION(cp.VSamp), TRUE);
      for (JDIMENSION r = 0; r < JDIMENSION(cp.VSamp) && y0 + r < cp.Height; ++r) {
        const JDIMENSION y = y0 + r;
        const bool negV = Plan.Map.MirrorY && y < cp.FullY;
        const JDIMENSION ty = negV ? cp.FullY - 1 - y : y;
        if (!t) {
          JBLOCKROW in = Src->mem->access_virt_barray(common, SrcCoefs[c], ty + cp.OffsetY, 1, FALSE)[0];
          for (JDIMENSION x = 0; x < cp.Width; ++x) {
            const bool negU = Plan.Map.MirrorX && x < cp.FullX;
            const JDIMENSION tx = negU ? cp.FullX - 1 - x : x;
            outside |= ApplyBlockOp(ops[negU][negV], in[tx + cp.OffsetX], out[r][x]);
          }
        } else {
          for (JDIMENSION x = 0; x < cp.Width; ++x) {
            const bool negU = Plan.Map.MirrorX && x < cp.FullX;
            const JDIMENSION tx = negU ? cp.FullX - 1 - x : x;
            // Transposed: the output column runs down the source rows.
            JBLOCKROW in = Src->mem->access_virt_barray(common, SrcCoefs[c], tx + cp.OffsetY, 1, FALSE)[0];
            outside |= ApplyBlockOp(ops[negU][negV], in[ty + cp.OffsetX], out[r][x]);
          }
        }
      }
    }
  }
  return !outside;
}

// ---- EXIF size fields ----

uint32_t GetU16(const uint8_t* p, bool Motorola) {
  return Motorola ? (uint32_t(p[0]) << 8) | p[1] : (uint32_t(p[1]) << 8) | p[0];
}

uint32_t GetU32(const uint8_t* p, bool Motorola) {
  return Motorola ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                  : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

void PutU16(uint8_t* p, uint32_t v, bool Motorola) {
  p[Motorola ? 0 : 1] = uint8_t(v >> 8);
  p[Motorola ? 1 : 0] = uint8_t(v);
}

void PutU32(uint8_t* p, uint32_t v, bool Motorola) {
  for (int i = 0; i < 4; ++i) {
    p[Motorola ? i : 3 - i] = uint8_t(v >> (24 - 8 * i));
  }
}

// The byte offset (from the TIFF header) of the entry with Tag in the IFD at IfdOffset, or 0.
size_t FindEntry(const uint8_t* Tiff, size_t Length, uint32_t IfdOffset, uint32_t Tag, bool Motorola) {
  if (IfdOffset < 8 || uint64_t(IfdOffset) + 2 > Length) {
    return 0;
  }
  const uint32_t count = GetU16(Tiff + IfdOffset, Motorola);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t(IfdOffset) + 2 + uint64_t(i) * 12;
    if (at + 12 > Length) {
      return 0;
    }
    if (GetU16(Tiff + at, Motorola) == Tag) {
      return size_t(at);
    }
  }
  return 0;
}

// An EXIF block that comes first keeps describing the picture: its pixel width and height (SHORT or LONG
// in the EXIF sub-IFD) become the output's, stored as one LONG each. Only in place, inside the data.
void AdjustExifSize(uint8_t* Data, size_t Length, uint32_t Width, uint32_t Height) {
  if (Length < 6 + 8 || std::memcmp(Data, "Exif\0\0", 6) != 0) {
    return;
  }
  uint8_t* tiff = Data + 6;
  const size_t len = Length - 6;
  bool motorola = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    motorola = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return;
  }
  if (GetU16(tiff + 2, motorola) != 42) {
    return;
  }
  const size_t exifPointer = FindEntry(tiff, len, GetU32(tiff + 4, motorola), 0x8769, motorola);
  if (exifPointer == 0) {
    return;
  }
  const uint32_t exifIfd = GetU32(tiff + exifPointer + 8, motorola);
  for (const auto& [tag, value] : {std::pair<uint32_t, uint32_t>{0xA002, Width}, {0xA003, Height}}) {
    const size_t at = FindEntry(tiff, len, exifIfd, tag, motorola);
    if (at == 0) {
      continue;
    }
    const uint32_t type = GetU16(tiff + at + 2, motorola);
    if (type != 3 && type != 4) {
      continue;
    }
    PutU16(tiff + at + 2, 4, motorola);
    PutU32(tiff + at + 4, 1, motorola);
    PutU32(tiff + at + 8, value, motorola);
  }
}

// The error manager both library objects share; it also notes the warnings that mean picture data were
// lost while reading (a cut-off file, a damaged scan), so that such a photo is not rewritten as if whole.
struct TTransformErrorMgr {
  JpegErrorMgr Mgr;  // first: the frame's handlers see only this part
  bool Damaged = false;
};

void TransformEmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level != -1) {
    return;
  }
  auto* mgr = reinterpret_cast<TTransformErrorMgr*>(cinfo->err);
  cinfo->err->num_warnings++;
  mgr->Mgr.LastWarning = cinfo->err->msg_code;
  switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
      mgr->Damaged = true;
      break;
    default:
      break;
  }
}

// The saved marker has that code and its data begin with Tag's bytes.
bool IsMarkerData(const jpeg_saved_marker_ptr M, int Code, std::string_view Tag) {
  return M->marker == Code && M->data_length >= Tag.size() &&
         std::memcmp(M->data, Tag.data(), Tag.size()) == 0;
}

// The coefficient pass from the input to the encoder's stream. The caller has positioned the input at
// the JPEG start. Sets the abort flag on failure. Tail receives the input position just past the
// source's end-of-image marker, where data the picture does not own may follow.
void RunCoefficientPass(TStream& Input, TStream& Output, std::atomic<bool>* Abort, int Transform,
                        bool GrayScale, const TJpegCutRect& CutRect, int CopyMarkers, int64_t& Tail) {
  Tail = -1;
  // Outlives both library objects, which point at it until they are destroyed.
  TTransformErrorMgr shared;
  TJpegDecoder dec(Abort);
  TJpegEncoder enc(Abort);
  if (!dec.Ok() || !enc.Ok()) {
    Abort->store(true);
    return;
  }
  // One error manager for both objects, so one guard covers the calls that involve both.
  InitJpegErrorMgr(shared.Mgr, Abort);
  shared.Mgr.pub.emit_message = TransformEmitMessage;
  dec.Info().err = &shared.Mgr.pub;
  enc.Info().err = &shared.Mgr.pub;
  dec.SetJpegSourceStream(Input, Abort);
  enc.SetJpegDestStream(Output, Abort);
  j_decompress_ptr src = &dec.Info();
  j_compress_ptr dst = &enc.Info();
  JpegErrorMgr& err = shared.Mgr;

  bool ok = JpegGuard(err, [src, CopyMarkers] {
    if (CopyMarkers >= kJpegCopyComments) {
      jpeg_save_markers(src, JPEG_COM, 0xFFFF);
    }
    if (CopyMarkers >= kJpegCopyAll) {
      for (int m = 0; m < 16; ++m) {
        jpeg_save_markers(src, JPEG_APP0 + m, 0xFFFF);
      }
    }
    jpeg_read_header(src, TRUE);
  });
  auto plan = std::make_unique<TPlan>();
  ok = ok && !Abort->load() && ImagePixelsAllowed(src->image_width, src->image_height) &&
       MakePlan(*src, Transform, GrayScale, CutRect, *plan);
  TPlan* p = plan.get();
  jvirt_barray_ptr* srcCoefs = nullptr;
  ok = ok && JpegGuard(err, [src, p, &srcCoefs] {
         RequestArrays(src, *p);
         srcCoefs = jpeg_read_coefficients(src);
       });
  ok = ok && !shared.Damaged;
  bool codable = false;
  ok = ok && JpegGuard(err, [src, dst, p, CopyMarkers, srcCoefs, &codable] {
         jpeg_copy_critical_parameters(src, dst);
         AdjustParameters(dst, *p);
         jpeg_saved_marker_ptr first = src->marker_list;
         if (CopyMarkers >= kJpegCopyAll && first != nullptr &&
             IsMarkerData(first, JPEG_APP0 + 1, std::string_view("Exif\0", 5))) {
           // An EXIF-first file gets no JFIF header in front of its EXIF block.
           dst->write_JFIF_header = FALSE;
           if (p->Width != src->image_width || p->Height != src->image_height) {
             AdjustExifSize(first->data, first->data_length, p->Width, p->Height);
           }
         }
         for (int c = 0; c < p->Components; ++c) {
           p->Arrays[size_t(c)] = p->Comp[size_t(c)].Coefs;
         }
         jpeg_write_coefficients(dst, p->Arrays.data());
         for (jpeg_saved_marker_ptr m = src->marker_list; m != nullptr; m = m->next) {
           // The encoder wrote its own JFIF or Adobe header; the source's would come twice.
           if ((dst->write_JFIF_header && IsMarkerData(m, JPEG_APP0, std::string_view("JFIF\0", 5))) ||
               (dst->write_Adobe_marker && IsMarkerData(m, JPEG_APP0 + 14, "Adobe"))) {
             continue;
           }
           jpeg_write_marker(dst, m->marker, m->data, m->data_length);
         }
         codable = ExecutePlan(src, srcCoefs, *p);
       });
  // Without a codable picture the encoder is not finished: nothing more is written.
  ok = ok && codable && JpegGuard(err, [src, dst] {
         jpeg_finish_compress(dst);
         jpeg_finish_decompress(src);
       });
  if (ok && src->src != nullptr) {
    // The decoder stopped at the end marker; what it buffered beyond is still unread.
    try {
      Tail = Input.Position() - static_cast<int64_t>(src->src->bytes_in_buffer);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok || (dec.Source() != nullptr && dec.Source()->Failure) ||
      (enc.Dest() != nullptr && enc.Dest()->Failure)) {
    Abort->store(true);
  }
}

// Writes all of Data; false on a short write or an exception.
bool WriteAll(TStream& Output, const uint8_t* Data, int64_t Size) {
  try {
    return Output.Write(Data, Size) == Size;
  } catch (...) {
    return false;
  }
}

// Copies the input from From to its end after the output: data a camera or phone stores behind the
// picture (a motion photo's video, a second image) stays with the photo, byte for byte, and still
// ends the file, where such data are found from.
bool CopyTail(TStream& Input, TStream& Output, int64_t From) {
  try {
    const int64_t size = Input.Size();
    if (From < 0 || From >= size) {
      return true;
    }
    Input.SetPosition(From);
    std::vector<uint8_t> buffer(size_t{1} << 16);
    for (int64_t left = size - From; left > 0;) {
      const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
      const int64_t got = Input.Read(buffer.data(), want);
      if (got != want || !WriteAll(Output, buffer.data(), got)) {
        return false;
      }
      left -= got;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void TransformJpegStream(TStream& InputStream, TStream& OutputStream, TProgressRec& Progress, bool UpdateEXIF,
                         const TJpegCutRect& CutRect, int CopyMarkers, bool GrayScale, int Transform) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abort = Progress.Aborting != nullptr ? Progress.Aborting : &localAbort;
  int64_t start = -1;
  try {
    start = FindJpegSOI(InputStream);
    if (start >= 0) {
      InputStream.SetPosition(start);
    }
  } catch (...) {
    start = -1;
  }
  if (start < 0) {
    abort->store(true);
    return;
  }
  int64_t tail = -1;
  if (!UpdateEXIF) {
    RunCoefficientPass(InputStream, OutputStream, abort, Transform, GrayScale, CutRect, CopyMarkers, tail);
    if (!abort->load() && !CopyTail(InputStream, OutputStream, tail)) {
      abort->store(true);
    }
    return;
  }
  TMemoryStream transformed;
  RunCoefficientPass(InputStream, transformed, abort, Transform, GrayScale, CutRect, CopyMarkers, tail);
  if (abort->load()) {
    // Nothing reaches the output from a failed transform.
    return;
  }
  // The refresh rebuilds the EXIF block from a small decode of the result. Whatever goes wrong in it,
  // the transformed stream with its copied markers is what gets written.
  TMemoryStream refreshed;
  bool injected = false;
  try {
    TImageIO io;
    io.Params().SetJPEG_Scale(ioJPEG_EIGHTH);
    transformed.SetPosition(0);
    // The result is a JPEG of our own making: no detection needed.
    io.LoadFromStreamJpeg(transformed);
    if (!io.Aborting()) {
      if (Transform != kJpegCut) {
        io.Params().SetEXIF_Orientation(1);
      }
      // Pixel sizes an EXIF block carries describe the new frame, also when the block did not come
      // first and so was not adjusted on the way.
      TIOParamsVals& params = io.Params();
      if (params.EXIF_ExifImageWidth() != 0 || params.EXIF_ExifImageHeight() != 0) {
        params.SetEXIF_ExifImageWidth(params.OriginalWidth());
        params.SetEXIF_ExifImageHeight(params.OriginalHeight());
      }
      params.UpdateEXIFThumbnail(160, -1, rfTriangle);
      transformed.SetPosition(0);
      injected = io.InjectJpegEXIFStream(transformed, refreshed);
    }
  } catch (...) {
    injected = false;
  }
  const bool written = injected ? WriteAll(OutputStream, refreshed.Memory(), refreshed.Size())
                                : WriteAll(OutputStream, transformed.Memory(), transformed.Size());
  if (!written || !CopyTail(InputStream, OutputStream, tail)) {
    abort->store(true);
  }
}

bool TransformJpegStreams(TStream& InputStream, TStream& OutputStream, int Transform, bool GrayScale,
                          bool UpdateEXIF, const TJpegCutRect& CutRect, int CopyMarkers) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TransformJpegStream(InputStream, OutputStream, progress, UpdateEXIF, CutRect, CopyMarkers, GrayScale,
                      Transform);
  return !aborting.load();
}

bool TransformJpegFiles(const std::filesystem::path& InputFileName,
                        const std::filesystem::path& OutputFileName, int Transform, bool GrayScale,
                        bool UpdateEXIF, const TJpegCutRect& CutRect, int CopyMarkers, int* WriteError) {
  int error = 0;
  bool ok = false;
  try {
    TVxWideFileStream input(InputFileName, fmOpenRead | fmShareDenyWrite);
    platform::AtomicFileWriter target(OutputFileName);
    if (!target.Ok()) {
      error = target.Error();
    } else {
      {
        TVxWideFileStream output(target.Handle(), OutputFileName);
        TVxSaveStream checked(output);
        ok = TransformJpegStreams(input, checked, Transform, GrayScale, UpdateEXIF, CutRect, CopyMarkers) &&
             !checked.Failed();
        error = checked.Error();
      }
      if (ok && !target.Commit()) {
        ok = false;
        error = target.Error();
      }
    }
  } catch (...) {
    ok = false;
  }
  if (WriteError != nullptr) {
    *WriteError = ok ? 0 : error;
  }
  return ok;
}

bool TransformJpegFile(const std::filesystem::path& FileName, int Transform, bool GrayScale, bool UpdateEXIF,
                       const TJpegCutRect& CutRect, int CopyMarkers, int* WriteError) {
  // The output replaces the file only after a complete write; no backup copy is needed.
  return TransformJpegFiles(FileName, FileName, Transform, GrayScale, UpdateEXIF, CutRect, CopyMarkers,
                            WriteError);
}

}  // namespace vx
