// Escaping a notification body for servers that render markup.
#include "notification_text.h"

QString notificationMarkup(const QString &plain)
{
    QString text;
    text.reserve(plain.size());
    for (const QChar c : plain) {
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t')
            continue;
        text += c;
    }
    return text.toHtmlEscaped();
}
