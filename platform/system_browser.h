// Opening an address in the system's web browser.
#pragma once

#include <QString>
#include <functional>

// Opens http and https addresses in the system's browser; anything else is refused quietly
// (false). A browser that cannot be started throws std::runtime_error (UTF-8 text) for the
// general error box. The client keeps no link to the browser window.
bool OpenInInternetExplorer(const QString &address);

// Test seam: receives the addresses that would be opened instead of starting a browser.
void setBrowserOpenerForTests(std::function<void(const QString &)> opener);
