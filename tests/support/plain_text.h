// What a label, a box or a tool tip shows of a text, as Qt decides between plain text and markup.
#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

namespace testenv {

inline bool takenAsMarkup(const QString &text, Qt::TextFormat format)
{
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
}

// The characters shown.
inline QString shownText(const QString &text, Qt::TextFormat format)
{
    if (!takenAsMarkup(text, format))
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

// The pictures the text would have Qt load: markup such as <img src="/dev/zero"> is read when shown.
inline int picturesIn(const QString &text, Qt::TextFormat format)
{
    if (!takenAsMarkup(text, format))
        return 0;
    QTextDocument doc;
    doc.setHtml(text); // parses only; a picture is read when the document is laid out
    int pictures = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            pictures += it.fragment().charFormat().isImageFormat() ? 1 : 0;
    return pictures;
}

// The tool tip that widget shows when the pointer rests at pos (in the widget), or null.
inline QLabel *showToolTip(QWidget *widget, QPoint pos)
{
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    QLabel *tip = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                    tip = qobject_cast<QLabel *>(w);
            return tip != nullptr;
        },
        5000);
    return shown ? tip : nullptr;
}

} // namespace testenv
