// Whether the machine has a network connection: a yes/no answer without delay.
#pragma once

#include <optional>

class NetworkCheck
{
public:
    // True when an interface other than loopback is up and running with a usable address.
    static bool isOnline();
    // Test seam: a fixed answer instead of asking the system; std::nullopt asks the system again.
    static void setOverride(std::optional<bool> answer);
};
