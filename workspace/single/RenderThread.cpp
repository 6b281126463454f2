// The effect thread's run: the processor's progress turned into the frame's reports.
#include "workspace/single/RenderThread.h"

#include <cmath>

#include "app/core/RenderAdjustments.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"

namespace vx {

// Runs a list of render effects on a worker over the frame's copy of the photo. Progress goes out
// as reports of one protocol task. Single mode runs only the first effect and passes its
// percentages on directly. List mode splits 100 into equal shares, one for each effect
// (RenderListProgress). When the effects are done, the finished copy goes to the done callback on
// the owner's thread, and only after that is the final 100 reported.
int RenderListProgress(int effectPercent, double share, double doneShare) {
  // Worked example: with three effects each share is 33.33. When the second effect is at 50, the
  // result is 50 × 33.33 / 100 + 33.33 = 50.
  return static_cast<int>(std::lround(effectPercent * share / 100.0 + doneShare));
}

std::vector<TRenderEffect> EffectsToReapply(const TRenderOptions& r) {
  std::vector<TRenderEffect> out;
  if (r.AutoEnhance) {
    out.push_back(reAutoEn);
  }
  if (r.AutoWB) {
    out.push_back(reAutoWB);
  }
  if (r.ImageEffect == ieBW) {
    out.push_back(reBW);
  } else if (r.ImageEffect == ieSepia) {
    out.push_back(reSepia);
  }
  return out;
}

TRenderThread::TRenderThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId)
    : owner_(owner), protocol_(protocol), taskId_(taskId), worker_(owner) {}

TRenderThread::~TRenderThread() {
  worker_.Join();
}

void TRenderThread::Start(std::unique_ptr<TVxBitmap> copy, std::vector<TRenderEffect> effects, bool singleMode,
                          TDone done) {
  // The bitmap is held through a shared pointer so the lambda stays copyable, while the result is
  // still handed on as a unique pointer at the end.
  auto bitmap = std::make_shared<std::unique_ptr<TVxBitmap>>(std::move(copy));
  worker_.Start({[this, bitmap, effects = std::move(effects), singleMode, done = std::move(done)] {
    TProgressReporter reporter(protocol_, owner_, rrProgress, taskId_);
    if (*bitmap && !effects.empty()) {
      std::unique_ptr<TImageProc> proc = TImageProc::CreateFromBitmap(bitmap->get());
      if (singleMode) {
        // The processor's own 100 is skipped, so 100 is reported only once, by Finish.
        proc->SetOnProgress([&reporter](void*, int per) {
          if (per != 100) {
            reporter.Report(per);
          }
        });
        ApplyRenderEffect(*proc, effects.front());
      } else {
        // Example: with two effects each one takes 50, so the first effect's 100% ends up as 50
        // overall.
        const double share = 100.0 / static_cast<double>(effects.size());
        double doneShare = 0;
        int effectPercent = 0;
        proc->SetOnProgress([&](void*, int per) {
          effectPercent = per;
          reporter.Report(RenderListProgress(effectPercent, share, doneShare));
        });
        for (TRenderEffect effect : effects) {
          ApplyRenderEffect(*proc, effect);
          reporter.Report(RenderListProgress(effectPercent, share, doneShare));
          doneShare += share;
        }
      }
    }
    if (done) {
      owner_.Synchronize([&] { done(std::move(*bitmap)); });
    }
    // Finish comes after done, so the view already holds the result when the end of the task is
    // reported.
    reporter.Finish(100);
  }});
}

}  // namespace vx
