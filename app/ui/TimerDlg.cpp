// Timed message box (to be completed).
#include "TimerDlg.h"

void ShowTimedMessage(int, bool) { }
void StopTimedMessage() { }
