// The timed message box: arms the automatic closing of the next message box the caller shows.
#pragma once

// Arms: the next window the UI thread shows and activates closes after timeoutMs, with the
// remaining seconds in front of its title when showCountdown is on. Returns at once.
void ShowTimedMessage(int timeoutMs, bool showCountdown);
// Ends an arming: restores the target's title, releases the timer, forgets all windows.
void StopTimedMessage();
