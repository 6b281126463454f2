// Opening web pages in the desktop's browser.
#pragma once

#include <QUrl>

#include <functional>

namespace vx::platform {

// Only http and https addresses are opened; anything else is refused (false).
bool OpenWebPage(const QUrl& url);

// Test double: while set, pages that pass the check go to Opener instead of the browser. Empty
// puts the browser back.
void SetWebPageOpener(std::function<bool(const QUrl&)> opener);

}  // namespace vx::platform
