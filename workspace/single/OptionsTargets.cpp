// The options' targets in the two frames.
#include "workspace/single/OptionsTargets.h"

#include <QTimer>

#include "views/ThumbnailView.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vx {

namespace {
constexpr const char* kPendingRefill = "PendingThumbnailRefill";
constexpr int kIdlePollMs = 50;
}  // namespace

void RefillWhenIdle(TMultiFrame& Browser) {
  if (!Browser.IsBusy()) {
    Browser.FolderTreeChange();
    return;
  }
  if (Browser.findChild<QTimer*>(QString::fromLatin1(kPendingRefill), Qt::FindDirectChildrenOnly) !=
      nullptr) {
    return;
  }
  // The protocol's end handler is the browser's own: watch for the idle state instead.
  auto* timer = new QTimer(&Browser);
  timer->setObjectName(QString::fromLatin1(kPendingRefill));
  timer->setInterval(kIdlePollMs);
  TMultiFrame* browser = &Browser;
  QObject::connect(timer, &QTimer::timeout, browser, [browser, timer] {
    if (browser->IsBusy()) {
      return;
    }
    timer->stop();
    timer->setObjectName(QString());
    timer->deleteLater();
    browser->FolderTreeChange();
  });
  timer->start();
}

TOptionsTargets FrameOptionsTargets(TMultiFrame& Browser, TSingleFrame& Single) {
  TMultiFrame* browser = &Browser;
  TSingleFrame* single = &Single;
  TOptionsTargets t;
  // Only the browser's cache follows the window; the number of invisible thumbnails it keeps and the
  // strip's cache stay as the program started.
  t.SetThumbnailCache = [browser](int cacheSize, bool onDisk) {
    ThumbnailView& view = browser->ThumbnailViewForTests();
    view.SetCacheSize(cacheSize);
    view.SetCacheOnDisk(onDisk);
  };
  t.SetZoomFilter = [single](TResampleFilter filter) { single->SetZoomFilter(filter); };
  t.RefillThumbnails = [browser] { RefillWhenIdle(*browser); };
  return t;
}

}  // namespace vx
