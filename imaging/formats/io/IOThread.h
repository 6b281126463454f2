// The I/O thread: runs one load or save of an I/O object on the worker-thread base.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace vx {

namespace platform {
class WorkerThread;
}
class TImageIO;

// Which operation a thread runs; only the first kinds are started by this program, the rest keep their
// places.
enum TVxIOMethodTypes {
  vxLoadSaveFile1,
  vxLoadSaveFile2,
  vxLoadSaveStream,
  vxLoadSaveFileRetInt,
  vxRetBool,
  vxLoadSaveStreamRetInt,
  vxLoadSaveFileFormat,
  vxLoadSaveStreamFormat,
  vxCaptureFromScreen,
  vxLoadSaveIndex,
  vxImportMetaFile,
  vxLoadFromURL,
  vxAcquire
};

// Made and owned by its I/O object, registered in its list before it starts. The stored call repeats
// the operation with its arguments on the worker, where the object finds itself inside its own I/O
// thread and runs it synchronously. An exception from it sets the object's Aborting.
class TVxIOThread {
 public:
  TVxIOThread(TImageIO& Owner, TVxIOMethodTypes MethodType, uint32_t WorkId, std::function<void()> Call);
  ~TVxIOThread();
  TVxIOThread(const TVxIOThread&) = delete;
  TVxIOThread& operator=(const TVxIOThread&) = delete;

  void Start();
  // Waits for the worker to end.
  void Join();

  TVxIOMethodTypes MethodType() const { return fMethodType; }
  uint32_t WorkId() const { return fWorkId; }
  // Set by the worker as it starts; read under the owner's list lock.
  std::thread::id ThreadID() const { return fThreadID; }
  // Set under the owner's list lock: the work is skipped when it has not begun yet.
  void Cancel() { fCancelled.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return fCancelled.load(std::memory_order_relaxed); }
  // The last percentage posted to the view; only the worker touches it.
  int& LastPercent() { return fLastPercent; }

 private:
  void Execute();

  TImageIO& fOwner;
  TVxIOMethodTypes fMethodType;
  uint32_t fWorkId;
  std::function<void()> fCall;
  std::thread::id fThreadID;
  std::atomic<bool> fCancelled{false};
  int fLastPercent = -1;
  std::unique_ptr<platform::WorkerThread> fWorker;
};

}  // namespace vx
