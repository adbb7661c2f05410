// Fonts, plain tool tips, the GBK byte-limit validator and the web pages' accessibility switch.
#include "ui/gui_common.h"

#include "data/gbk.h"

#include <QTextDocument>

namespace ui {

namespace {

// The font and its Windows name first, then the CJK fonts a Linux desktop has instead.
QFont cjkFont(const QString &name, const QString &windowsName, int pixelSize)
{
    QFont f;
    f.setFamilies({ name, windowsName, QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC") });
    f.setPixelSize(pixelSize);
    return f;
}

} // namespace

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QFont songTi(int pixelSize)
{
    return cjkFont(QStringLiteral("宋体"), QStringLiteral("SimSun"), pixelSize);
}

QFont heiTi(int pixelSize)
{
    return cjkFont(QStringLiteral("黑体"), QStringLiteral("SimHei"), pixelSize);
}

void followAccessibilityInWebPages()
{
    // The engine then watches Qt's accessibility and builds a page's tree only while it is active,
    // so a desktop without a screen reader pays nothing.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
}

} // namespace ui

QValidator::State GbkLengthValidator::validate(QString &input, int &) const
{
    return gbk::byteLength(input) <= m_maxBytes ? Acceptable : Invalid;
}
