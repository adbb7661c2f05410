// The loading window (to be completed).
#include "frm_Load.h"

void setLoadingStatusOwner(QWidget *) { }
void ShowLoadingStatus(const QString &, int) { }
void HideLoadingStatus() { }
