// Texts for a desktop notification server, whose body is markup.
#pragma once

#include <QString>

// plain as a notification body that servers rendering markup (the "body-markup" capability of
// org.freedesktop.Notifications) show as the very text: "&", "<", ">" and quotes as entities,
// control characters other than line breaks and tabs dropped (markup may not hold them). Only for
// a body that goes to such a server: a balloon Qt draws itself shows its text as plain text.
QString notificationMarkup(const QString &plain);
