// AskMemo: the question box, limited to a number of GBK bytes while typing and pasting.
#pragma once

#include <QPlainTextEdit>

class AskMemo final : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AskMemo)

public:
    explicit AskMemo(QWidget *parent = nullptr);

    // Bytes of GBK the text may take; a Chinese character counts two, a line break (CR LF) two.
    void setMaxBytes(qsizetype maxBytes) { m_maxBytes = maxBytes; }
    qsizetype maxBytes() const { return m_maxBytes; }

    // The text with CR LF line breaks, as it is stored.
    QString text() const;

    // Sets the dynamic property "skinSection" the skin selects on and re-polishes the look.
    void setSkinSection(const QString &section);

Q_SIGNALS:
    void clicked();
    void mouseLeft();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // Bytes still free when the selection is replaced.
    qsizetype freeBytes() const;
    // The longest start of text that fits into bytes (line breaks count two).
    static QString fitting(const QString &text, qsizetype bytes);

    qsizetype m_maxBytes = 300;
};
