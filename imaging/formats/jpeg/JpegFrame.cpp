// libjpeg error, source and destination managers and the per-operation decoder and encoder.
#include "imaging/formats/jpeg/JpegFrame.h"

#include <jerror.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "imaging/buffer/Numeric.h"

namespace vx {

// The table below follows the library's own message numbering.
static_assert(JERR_TOO_LITTLE_DATA == 67, "libjpeg message numbering changed");
// JpegMessageText indexes kMessages directly by the library's message code, so these checks tie
// the table positions to the library's numbering.
static_assert(JERR_FILE_READ == 36, "libjpeg message numbering changed");
// This is the highest code and sits at index 123, the last of the table's 124 entries.
static_assert(JWRN_TOO_MUCH_DATA == 123, "libjpeg message numbering changed");

namespace {

// The entry at index n is the text for library message code n.
constexpr std::array<const char*, 124> kMessages = {
    "Bogus message code ?",
    "Sorry, there are legal restrictions on arithmetic coding",
    "ALIGN_TYPE is wrong, please fix",
    "MAX_ALLOC_CHUNK is wrong, please fix",
    "Bogus buffer control mode",
    "Invalid component ID ? in SOS",
    "DCT coefficient out of range",
    "IDCT output block size ? not supported",
    "Bogus Huffman table definition",
    "Bogus input colorspace",
    "Bogus JPEG colorspace",
    "Bogus marker length",
    "Wrong JPEG library version: library is ?, caller expects ?",
    "Sampling factors too large for interleaved scan",
    "Invalid memory pool code ?",
    "Unsupported JPEG data precision ?",
    "Invalid progressive parameters Ss=? Se=? Ah=? Al=?",
    "Invalid progressive parameters at scan script entry ?",
    "Bogus sampling factors",
    "Invalid scan script at entry ?",
    "Improper call to JPEG library in state ?",
    "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?",
    "Bogus virtual array access",
    "Buffer passed to JPEG library is too small",
    "Suspension not allowed here",
    "CCIR601 sampling not implemented yet",
    "Too many color components: ?, max ?",
    "Unsupported color conversion request",
    "Bogus DAC index ?",
    "Bogus DAC value 0x?",
    "Bogus DHT index ?",
    "Bogus DQT index ?",
    "Empty JPEG image (DNL not supported)",
    "Read from EMS failed",
    "Write to EMS failed",
    "Didn't expect more than one scan",
    "Input file read error",
    "Output file write error --- out of disk space?",
    "Fractional sampling not implemented yet",
    "Huffman code size table overflow",
    "Missing Huffman code table entry",
    "Maximum supported image dimension is ? pixels",
    "Empty input file",
    "Premature end of input file",
    "Cannot transcode due to multiple use of quantization table ?",
    "Scan script does not transmit all data",
    "Invalid color quantization mode change",
    "Not implemented yet",
    "Requested feature was omitted at compile time",
    "Backing store not supported",
    "Huffman table was not defined",
    "JPEG datastream contains no image",
    "Quantization table was not defined",
    "Not a JPEG file: starts with ?",
    "Insufficient memory (case ?)",
    "Cannot quantize more than ? color components",
    "Cannot quantize to fewer than ? colors",
    "Cannot quantize to more than ? colors",
    "Invalid JPEG file structure: two SOF markers",
    "Invalid JPEG file structure: missing SOS marker",
    "Unsupported JPEG process: SOF type ?",
    "Invalid JPEG file structure: two SOI markers",
    "Invalid JPEG file structure: SOS before SOF",
    "Failed to create temporary file ?",
    "Read failed on temporary file",
    "Seek failed on temporary file",
    "Write failed on temporary file --- out of disk space?",
    "Application transferred too few scanlines",
    "Unsupported marker type ?",
    "Virtual array controller messed up",
    "Image too wide for this implementation",
    "Read from XMS failed",
    "Write to XMS failed",
    "",
    "",
    "Caution: quantization tables are too coarse for baseline JPEG",
    "Adobe APP14 marker: version ?, flags ?, transform ?",
    "Unknown APP0 marker (not JFIF), length ?",
    "Unknown APP14 marker (not Adobe), length ?",
    "Define Arithmetic Table ?",
    "Define Huffman Table ?",
    "Define Quantization Table ?  precision ?",
    "Define Restart Interval ?",
    "Freed EMS handle ?",
    "Obtained EMS handle ?",
    "End Of Image",
    "?",
    "JFIF APP0 marker: version ?, density ?",
    "Warning: thumbnail image size does not match data length ?",
    "JFIF extension marker: type ?, length ?",
    "with ? x ? thumbnail image",
    "Miscellaneous marker ?, length ?",
    "Unexpected marker ?",
    "?",
    "Quantizing to ? = ?*?*? colors",
    "Quantizing to ? colors",
    "Selected ? colors for quantization",
    "At marker ?, recovery action ?",
    "RST?",
    "Smoothing not supported with nonstandard sampling ratios",
    "Start Of Frame ?: width=?, height=?, components=?",
    "Component ?: ?hx?v q=?",
    "Start of Image",
    "Start Of Scan: ? components",
    "Component ?: dc=? ac=?",
    "Ss=?, Se=?, Ah=?, Al=?",
    "Closed temporary file ?",
    "Opened temporary file ?",
    "JFIF extension marker: JPEG-compressed thumbnail image, length ?",
    "JFIF extension marker: palette thumbnail image, length ?",
    "JFIF extension marker: RGB thumbnail image, length ?",
    "Unrecognized component IDs ? ? ?, assuming YCbCr",
    "Freed XMS handle ?",
    "Obtained XMS handle ?",
    "Unknown Adobe color transform code ?",
    "Inconsistent progression sequence for component ? coefficient ?",
    "Corrupt JPEG data: ? extraneous bytes before marker ?",
    "Corrupt JPEG data: premature end of data segment",
    "Corrupt JPEG data: bad Huffman code",
    "Warning: unknown JFIF revision number ?",
    "Premature end of JPEG file",
    "Corrupt JPEG data: found marker ? instead of RST?",
    "Invalid SOS parameters for sequential JPEG",
    "Application transferred too many scanlines",
};

// A code of our own for the monitor's refusals; outside the table, so its text is "Corrupted".
constexpr int kRefusedByMonitor = 1000;

// error_exit must not return to the library. This handler sets the shared abort flag, keeps the
// code for JpegMessageText, and leaves through longjmp.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
  if (mgr->AbortFlag != nullptr) {
    mgr->AbortFlag->store(true, std::memory_order_relaxed);
  }
  mgr->ErrorCode = mgr->pub.msg_code;
  // Every library call is made inside JpegGuard, so a target always exists.
  std::longjmp(*mgr->Jump, 1);
}

// A level of -1 marks a warning: it is counted and its code kept in LastWarning. Trace messages,
// at level 0 and above, are dropped.
void JpegEmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level == -1) {
    cinfo->err->num_warnings++;
    reinterpret_cast<JpegErrorMgr*>(cinfo->err)->LastWarning = cinfo->err->msg_code;
  }
}

// Nothing is printed; messages are read back through ErrorCode and LastWarning instead.
void JpegOutputMessage(j_common_ptr) {}

// The library's own text is not produced; JpegMessageText supplies text from the stored codes.
void JpegFormatMessage(j_common_ptr, char* buffer) {
  buffer[0] = '\0';
}

// Clears the warning count and message code between images.
void JpegResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// Caps the scans of a decode and lets a cancelled operation stop inside a long library call.
void JpegProgressMonitor(j_common_ptr cinfo) {
  // The library calls this periodically during its work. A set abort flag, or a decoder past
  // kJpegMaxScans input scans, is turned into an error exit that longjmps out.
  auto* mgr = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
  bool refuse = mgr->AbortFlag != nullptr && mgr->AbortFlag->load(std::memory_order_relaxed);
  if (cinfo->is_decompressor) {
    refuse = refuse || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kJpegMaxScans;
  }
  if (refuse) {
    // Code 1000 lies outside the table, so JpegMessageText reports it as "Corrupted".
    cinfo->err->msg_code = kRefusedByMonitor;
    cinfo->err->error_exit(cinfo);
  }
}

// ---- Source manager ----

void JpegInitSource(j_decompress_ptr cinfo) {
  // Marks that no bytes have been read yet, so an empty first read can be told apart from a normal
  // end of data.
  reinterpret_cast<JpegStreamSource*>(cinfo->src)->StartOfFile = true;
}

// The stream's read with its exception kept; -1 when it threw.
int64_t ReadKeepingFailure(JpegStreamSource& src) {
  try {
    return src.Stream->Read(src.Buffer.get(), kJpegStreamBufferSize);
  } catch (...) {
    src.Failure = std::current_exception();
    return -1;
  }
}

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  int64_t got = ReadKeepingFailure(*src);
  // ERREXIT goes to JpegErrorExit, which longjmps, so the lines after this branch never run for a
  // failed read.
  if (got < 0) {
    ERREXIT(cinfo, JERR_FILE_READ);
  }
  // At end of data a fake end-of-image marker is supplied, so the library can finish. Only an
  // empty first read sets the abort flag.
  if (got == 0) {
    if (src->StartOfFile && src->AbortFlag != nullptr) {
      src->AbortFlag->store(true, std::memory_order_relaxed);
    }
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    got = 2;
    // The library warns about the missing end only when it sees this marker early.
  }
  src->pub.next_input_byte = src->Buffer.get();
  src->pub.bytes_in_buffer = static_cast<size_t>(got);
  src->StartOfFile = false;
  // TRUE tells the library data is available; this source never suspends.
  return TRUE;
}

// Drops whatever is left in the buffer and refills until the remainder fits. Example: with 100
// bytes buffered, a skip of 300 drops those 100, refills, and advances 200 into the new buffer.
void JpegSkipInputData(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) {
    return;
  }
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  size_t count = static_cast<size_t>(num_bytes);
  while (count > src->pub.bytes_in_buffer) {
    count -= src->pub.bytes_in_buffer;
    JpegFillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= count;
}

void JpegTermSource(j_decompress_ptr) {}

// ---- Destination manager ----

void WriteKeepingFailure(JpegStreamDest& dest, size_t count) {
  // When Write throws, put stays 0, so the short-write check below also sets the abort flag. Only
  // the first exception is kept.
  int64_t put = 0;
  try {
    put = dest.Stream->Write(dest.Buffer.get(), static_cast<int64_t>(count));
  } catch (...) {
    if (!dest.Failure) {
      dest.Failure = std::current_exception();
    }
  }
  if (put != static_cast<int64_t>(count) && dest.AbortFlag != nullptr) {
    dest.AbortFlag->store(true, std::memory_order_relaxed);
  }
}

void JpegInitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStreamDest*>(cinfo->dest);
  // The buffer is created on the first image and reused for later ones.
  if (!dest->Buffer) {
    dest->Buffer = std::make_unique<uint8_t[]>(kJpegStreamBufferSize);
  }
  dest->pub.next_output_byte = dest->Buffer.get();
  dest->pub.free_in_buffer = kJpegStreamBufferSize;
}

// The library calls this only when the buffer is full, so the whole buffer is written. Returning
// TRUE means the destination never suspends.
boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStreamDest*>(cinfo->dest);
  WriteKeepingFailure(*dest, kJpegStreamBufferSize);
  dest->pub.next_output_byte = dest->Buffer.get();
  dest->pub.free_in_buffer = kJpegStreamBufferSize;
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStreamDest*>(cinfo->dest);
  // Only the filled part is flushed: used is the buffer size minus free_in_buffer.
  const size_t used = kJpegStreamBufferSize - dest->pub.free_in_buffer;
  if (used > 0) {
    WriteKeepingFailure(*dest, used);
  }
  dest->pub.next_output_byte = dest->Buffer.get();
  dest->pub.free_in_buffer = kJpegStreamBufferSize;
}

// The library's working memory follows the per-image byte limit.
long MemoryLimit() {
  // max_memory_to_use is a long, so a byte limit larger than LONG_MAX is clamped to it.
  return static_cast<long>(std::min<uint64_t>(MaxImageBytes(), static_cast<uint64_t>(LONG_MAX)));
}

}  // namespace

std::string JpegMessageText(int Code) {
  // Covers negative codes, codes past 123, and the monitor's 1000.
  if (Code < 0 || Code >= static_cast<int>(kMessages.size())) {
    return "Corrupted";
  }
  return kMessages[static_cast<size_t>(Code)];
}

// The library's default handlers are replaced by these. Jump is left null here, so error_exit must
// not be reached before a jump target is set.
void InitJpegErrorMgr(JpegErrorMgr& Mgr, std::atomic<bool>* AbortFlag) {
  std::memset(&Mgr.pub, 0, sizeof Mgr.pub);
  Mgr.pub.error_exit = JpegErrorExit;
  Mgr.pub.emit_message = JpegEmitMessage;
  Mgr.pub.output_message = JpegOutputMessage;
  Mgr.pub.format_message = JpegFormatMessage;
  Mgr.pub.reset_error_mgr = JpegResetErrorMgr;
  Mgr.AbortFlag = AbortFlag;
  Mgr.Jump = nullptr;
  Mgr.ErrorCode = 0;
  Mgr.LastWarning = 0;
}

TJpegDecoder::TJpegDecoder(std::atomic<bool>* AbortFlag) {
  // err must be set before jpeg_create_decompress, because creation itself can raise an error.
  InitJpegErrorMgr(fErr, AbortFlag);
  fInfo.err = &fErr.pub;
  jpeg_decompress_struct* info = &fInfo;
  fOk = JpegGuard(fErr, [info] { jpeg_create_decompress(info); });
  // When creation failed, neither the memory limit nor the progress monitor is installed, and fOk
  // stays false.
  if (fOk) {
    fInfo.mem->max_memory_to_use = MemoryLimit();
    // Only the decoder gets the monitor, so scans are capped and abort is polled only while
    // decoding.
    fProgress.progress_monitor = JpegProgressMonitor;
    fInfo.progress = &fProgress;
  }
}

TJpegDecoder::~TJpegDecoder() {
  // Destroying never raises an error.
  jpeg_destroy_decompress(&fInfo);
}

// The source object and its buffer are allocated once and reused. bytes_in_buffer of 0 makes the
// library's first read call JpegFillInputBuffer.
void TJpegDecoder::SetJpegSourceStream(TStream& Stream, std::atomic<bool>* AbortFlag) {
  if (!fSource) {
    fSource = std::make_unique<JpegStreamSource>();
    fSource->Buffer = std::make_unique<uint8_t[]>(kJpegStreamBufferSize);
  }
  JpegStreamSource& src = *fSource;
  src.pub.init_source = JpegInitSource;
  src.pub.fill_input_buffer = JpegFillInputBuffer;
  src.pub.skip_input_data = JpegSkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = JpegTermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.Stream = &Stream;
  src.AbortFlag = AbortFlag;
  fInfo.src = &src.pub;
}

// After this, errors, monitor refusals and empty first reads no longer set any flag, and the
// monitor refuses only on the scan cap.
void TJpegDecoder::DetachAbortFlag() {
  fErr.AbortFlag = nullptr;
  if (fSource) {
    fSource->AbortFlag = nullptr;
  }
}

// No progress monitor is installed, so an encode stops only on a library error or a short write.
TJpegEncoder::TJpegEncoder(std::atomic<bool>* AbortFlag) {
  InitJpegErrorMgr(fErr, AbortFlag);
  fInfo.err = &fErr.pub;
  jpeg_compress_struct* info = &fInfo;
  fOk = JpegGuard(fErr, [info] { jpeg_create_compress(info); });
  if (fOk) {
    fInfo.mem->max_memory_to_use = MemoryLimit();
  }
}

TJpegEncoder::~TJpegEncoder() {
  jpeg_destroy_compress(&fInfo);
}

// The buffer is allocated by JpegInitDestination, not here, and a Failure kept earlier is not
// cleared.
void TJpegEncoder::SetJpegDestStream(TStream& Stream, std::atomic<bool>* AbortFlag) {
  if (!fDest) {
    fDest = std::make_unique<JpegStreamDest>();
  }
  JpegStreamDest& dest = *fDest;
  dest.pub.init_destination = JpegInitDestination;
  dest.pub.empty_output_buffer = JpegEmptyOutputBuffer;
  dest.pub.term_destination = JpegTermDestination;
  dest.Stream = &Stream;
  dest.AbortFlag = AbortFlag;
  fInfo.dest = &dest.pub;
}

}  // namespace vx
