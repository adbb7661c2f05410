// The question box: a byte limit in GBK over typing, input methods, pasting and dropping.
#include "qa/ask_memo.h"

#include "data/gbk.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyle>
#include <QTextCursor>

namespace {

// Line breaks as the box stores them: the editor's paragraph ends become CR LF.
QString withCrLf(QString text)
{
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

// Pasted text in the editor's form: every kind of line break becomes one LF.
QString withLf(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

qsizetype bytesOf(const QString &editorText)
{
    return gbk::byteLength(withCrLf(editorText));
}

} // namespace

AskMemo::AskMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Tab and Shift+Tab move on to the next control, as in an edit: a keyboard alone never gets
    // stuck in the box. A question needs no tab character.
    setTabChangesFocus(true);
}

QString AskMemo::text() const
{
    return withCrLf(toPlainText());
}

void AskMemo::setSkinSection(const QString &section)
{
    if (property("skinSection").toString() == section)
        return;
    setProperty("skinSection", section);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

qsizetype AskMemo::freeBytes() const
{
    return m_maxBytes - bytesOf(toPlainText()) + bytesOf(textCursor().selectedText());
}

QString AskMemo::fitting(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const qsizetype cost = text.at(i) == u'\n' ? 2 : gbk::byteLength(text.mid(i, len));
        if (used + cost > bytes)
            break;
        used += cost;
        i += len;
    }
    return text.left(i);
}

void AskMemo::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly() || event->matches(QKeySequence::Paste)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const bool lineBreak = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString typed = lineBreak ? QStringLiteral("\n") : event->text();
    const bool inserts = lineBreak
        || (!typed.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            && (typed.at(0).isPrint() || typed.at(0) == u'\t'));
    if (!inserts) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (fitting(typed, freeBytes()).size() < typed.size()) {
        event->accept(); // the box is full: the key is dropped, as in a box with a length limit
        return;
    }
    if (lineBreak) {
        insertPlainText(typed); // also Shift+Enter: a line break, never a soft break
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void AskMemo::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = withLf(event->commitString());
    if (!commit.isEmpty() && !isReadOnly()) {
        const QString fit = fitting(commit, freeBytes());
        if (fit.size() < commit.size()) {
            QInputMethodEvent shortened(event->preeditString(), event->attributes());
            shortened.setCommitString(fit, event->replacementStart(), event->replacementLength());
            QPlainTextEdit::inputMethodEvent(&shortened);
            return;
        }
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void AskMemo::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString fit = fitting(withLf(source->text()), freeBytes());
    if (!fit.isEmpty())
        insertPlainText(fit);
}

void AskMemo::mouseReleaseEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    Q_EMIT clicked();
}

void AskMemo::leaveEvent(QEvent *event)
{
    QPlainTextEdit::leaveEvent(event);
    Q_EMIT mouseLeft();
}
