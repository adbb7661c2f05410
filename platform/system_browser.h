// Opening an address in the system's web browser.
#pragma once

#include <QString>
#include <functional>

// Opens the web address that address stands for (webAddress: read as a browser's address bar reads
// it, http and https only) in the system's browser. An address that stands for none, or a browser
// that cannot be started, throws std::runtime_error (UTF-8 text naming the address, without its
// password) for the general error box. The client keeps no link to the browser window.
void OpenInInternetExplorer(const QString &address);

// Test seam: receives the addresses that would be opened (fully encoded) instead of starting a browser.
void setBrowserOpenerForTests(std::function<void(const QString &)> opener);
