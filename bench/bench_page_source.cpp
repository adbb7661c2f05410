// The page source window's text for a 16 MiB page: the whole source as the window took it before,
// against the excerpt it shows now; time until drawn and the process's peak memory for each.
#include "web/content_browser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdio>

namespace {

// The peak resident memory of this process since the last reset, in MiB.
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct Result
{
    qint64 ms;
    double peakGrowth;
};

// A text window as the source window builds it, shown and drawn.
Result show(const QString &text)
{
    resetPeak();
    const double before = peakMiB();
    QElapsedTimer elapsed;
    elapsed.start();
    {
        QPlainTextEdit edit;
        edit.setReadOnly(true);
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        edit.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        edit.setPlainText(text);
        edit.resize(800, 600);
        edit.show();
        if (!QTest::qWaitForWindowExposed(&edit))
            std::fprintf(stderr, "window not shown\n");
        edit.repaint();
        QCoreApplication::processEvents();
    }
    return { elapsed.elapsed(), peakMiB() - before };
}

void compare(const char *name, const QString &html)
{
    bool cut = false;
    const QString excerpt = pageSourceExcerpt(html, kPageSourceLimit, &cut);
    // the excerpt first: the whole text's memory, once freed, may stay with the process
    const Result now = show(excerpt);
    const Result before = show(html);
    std::printf("%s: source %lld characters, excerpt %lld (cut: %s)\n", name, qlonglong(html.size()),
                qlonglong(excerpt.size()), cut ? "yes" : "no");
    std::printf("  whole source (before): %lld ms, peak +%.0f MiB\n", qlonglong(before.ms), before.peakGrowth);
    std::printf("  excerpt (now):         %lld ms, peak +%.0f MiB\n", qlonglong(now.ms), now.peakGrowth);
    std::printf("  ratio before/now: time %.1f, peak memory %.1f\n",
                double(before.ms) / double(std::max<qint64>(now.ms, 1)),
                before.peakGrowth / std::max(now.peakGrowth, 1.0));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Sources as the engine hands them over, 16 MiB each: short lines, and one line (a page
    // written without line breaks).
    QString lines = QStringLiteral("<html><head><title>big</title></head><body>\n");
    const QString line = QStringLiteral("<p>") + QString(120, u'x') + QStringLiteral("</p>\n");
    while (lines.size() < 16 * 1024 * 1024)
        lines += line;
    lines += QStringLiteral("</body></html>\n");
    QString oneLine = lines;
    oneLine.replace(u'\n', u' ');
    compare("lines", lines);
    compare("one line", oneLine);
    return 0;
}
