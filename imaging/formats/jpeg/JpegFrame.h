// The layer between the JPEG reader and writer and libjpeg: error, source and destination managers, and
// the decoder and encoder objects that own them for one operation.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParamsTypes.h"

namespace vx {

// A library error, with the message text of its code.
class EVxJpegException : public std::runtime_error {
 public:
  explicit EVxJpegException(const std::string& Message) : std::runtime_error(Message) {}
};

// The text of a library message code: the fixed table for 0..123 (no value put in place of a "?"), an
// empty text for 73 and 74, "Corrupted" for every other code.
std::string JpegMessageText(int Code);

// The library's DCT method of the same name.
inline J_DCT_METHOD JpegDctMethod(TIOJPEGDctMethod Method) {
  switch (Method) {
    case ioJPEG_IFAST:
      return JDCT_IFAST;
    case ioJPEG_FLOAT:
      return JDCT_FLOAT;
    default:
      return JDCT_ISLOW;
  }
}

// How many scans a decode may read before it is refused: a crafted progressive file can hold thousands
// of tiny scans, each of which walks the whole coefficient buffer.
inline constexpr int kJpegMaxScans = 1000;

// The error manager. The library calls JpegErrorExit on every error; it sets the abort flag and jumps to
// the innermost JpegGuard, never returning to the library, so no C++ frame with anything to destroy lies
// between the jump and its target.
struct JpegErrorMgr {
  jpeg_error_mgr pub;
  std::atomic<bool>* AbortFlag = nullptr;
  std::jmp_buf* Jump = nullptr;
  // The code of the error that ended the last guarded call.
  int ErrorCode = 0;
  // The code of the last warning: the library's own last code is usually a trace message after it.
  int LastWarning = 0;
};

// Fills Mgr with the program's entry points and zero counters.
void InitJpegErrorMgr(JpegErrorMgr& Mgr, std::atomic<bool>* AbortFlag);

// Runs Call (which calls the library and holds nothing with a destructor) with the error manager's jump
// aimed here. False when the library raised an error; the error manager then holds its code.
template <typename F>
bool JpegGuard(JpegErrorMgr& Mgr, F&& Call) {
  std::jmp_buf here;
  std::jmp_buf* const outer = Mgr.Jump;
  Mgr.Jump = &here;
  if (setjmp(here) != 0) {
    Mgr.Jump = outer;
    return false;
  }
  Call();
  Mgr.Jump = outer;
  return true;
}

// Source manager: feeds the decoder from a stream through a 65,536-byte buffer. A read that returns
// nothing supplies an end-of-image marker (and, before any data came, sets the abort flag); a read that
// throws ends the library call with "Input file read error" and keeps the exception.
struct JpegStreamSource {
  jpeg_source_mgr pub;
  TStream* Stream = nullptr;
  bool StartOfFile = true;
  std::atomic<bool>* AbortFlag = nullptr;
  std::unique_ptr<uint8_t[]> Buffer;
  std::exception_ptr Failure;
};

inline constexpr int kJpegStreamBufferSize = 65536;

// Destination manager: drains the encoder into a stream through a 65,536-byte buffer. A short write sets
// the abort flag and the encoder goes on; a write that throws keeps the exception for the writer.
struct JpegStreamDest {
  jpeg_destination_mgr pub;
  TStream* Stream = nullptr;
  std::atomic<bool>* AbortFlag = nullptr;
  std::unique_ptr<uint8_t[]> Buffer;
  std::exception_ptr Failure;
};

// A decoder for one operation: the library object, its error manager, its source manager and a progress
// monitor that caps the scans and stops when the abort flag is set. Created, the library object is
// already initialised (Ok); the destructor destroys it.
class TJpegDecoder {
 public:
  explicit TJpegDecoder(std::atomic<bool>* AbortFlag);
  ~TJpegDecoder();
  TJpegDecoder(const TJpegDecoder&) = delete;
  TJpegDecoder& operator=(const TJpegDecoder&) = delete;

  bool Ok() const { return fOk; }
  jpeg_decompress_struct& Info() { return fInfo; }
  JpegErrorMgr& Err() { return fErr; }
  // Points the source at Stream, keeping one buffer across streams.
  void SetJpegSourceStream(TStream& Stream, std::atomic<bool>* AbortFlag);
  JpegStreamSource* Source() { return fSource.get(); }
  // Detaches the abort flag from the error manager and the source.
  void DetachAbortFlag();

 private:
  jpeg_decompress_struct fInfo{};
  JpegErrorMgr fErr{};
  jpeg_progress_mgr fProgress{};
  std::unique_ptr<JpegStreamSource> fSource;
  bool fOk = false;
};

// An encoder for one operation, likewise.
class TJpegEncoder {
 public:
  explicit TJpegEncoder(std::atomic<bool>* AbortFlag);
  ~TJpegEncoder();
  TJpegEncoder(const TJpegEncoder&) = delete;
  TJpegEncoder& operator=(const TJpegEncoder&) = delete;

  bool Ok() const { return fOk; }
  jpeg_compress_struct& Info() { return fInfo; }
  JpegErrorMgr& Err() { return fErr; }
  void SetJpegDestStream(TStream& Stream, std::atomic<bool>* AbortFlag);
  JpegStreamDest* Dest() { return fDest.get(); }

 private:
  jpeg_compress_struct fInfo{};
  JpegErrorMgr fErr{};
  std::unique_ptr<JpegStreamDest> fDest;
  bool fOk = false;
};

}  // namespace vx
