// Web pages go to the desktop's browser through Qt's desktop services.
#include "platform/gui/ShellExecute.h"

#include <QDesktopServices>

namespace vx::platform {

namespace {

std::function<bool(const QUrl&)> gOpener;

}  // namespace

void SetWebPageOpener(std::function<bool(const QUrl&)> opener) {
  gOpener = std::move(opener);
}

bool OpenWebPage(const QUrl& url) {
  // Pages come from the network; a link must not be able to open a local file or run a handler.
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return false;
  }
  return gOpener ? gOpener(url) : QDesktopServices::openUrl(url);
}

}  // namespace vx::platform
