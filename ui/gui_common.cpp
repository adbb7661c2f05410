// Fonts and the GBK byte-limit validator.
#include "gui_common.h"

#include "gbk.h"

namespace ui {

QFont songTi(int pixelSize)
{
    QFont f;
    f.setFamilies({ QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei"),
                    QStringLiteral("Noto Sans CJK SC") });
    f.setPixelSize(pixelSize);
    return f;
}

QFont heiTi(int pixelSize)
{
    QFont f;
    f.setFamilies({ QStringLiteral("黑体"), QStringLiteral("SimHei"), QStringLiteral("WenQuanYi Zen Hei"),
                    QStringLiteral("Noto Sans CJK SC") });
    f.setPixelSize(pixelSize);
    return f;
}

} // namespace ui

QValidator::State GbkLengthValidator::validate(QString &input, int &) const
{
    return gbk::byteLength(input) <= m_maxBytes ? Acceptable : Invalid;
}
