// Opening web pages in the desktop's browser.
#pragma once

#include <QUrl>

namespace vx::platform {

// Only http and https addresses are opened; anything else is refused (false).
bool OpenWebPage(const QUrl& url);

}  // namespace vx::platform
