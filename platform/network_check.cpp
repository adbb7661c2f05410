// Network check over Qt's view of the interfaces.
#include "platform/network_check.h"

#include <QNetworkInterface>

namespace {
// Empty means ask the system; setOverride() fills or clears it.
std::optional<bool> g_override;
}

bool NetworkCheck::isOnline()
{
    if (g_override)
        return *g_override;
    // Asks anew on every call; nothing is cached.
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : ifaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // One address on an up, running, non-loopback interface is enough. An interface with
            // only link-local addresses (169.254.x.x, fe80::) counts as offline.
            if (!ip.isNull() && !ip.isLoopback() && !ip.isLinkLocal())
                return true;
        }
    }
    return false;
}

void NetworkCheck::setOverride(std::optional<bool> answer)
{
    g_override = answer;
}
