// accountInputProblem and loginCannotMatch: pure checks of typed account values.
#include "accounts/account_input.h"

#include "data/gbk.h"
#include "data/text_util.h"

#include <QStringList>

namespace {

// Returns empty when every character of text has a GBK form; otherwise the message names the field
// and lists each lost character, joined by "、".
QString lostCharacters(const QString &what, const QString &text)
{
    const QStringList lost = gbk::unencodable(text);
    if (lost.isEmpty())
        return {};
    return QStringLiteral("%1中有无法保存的字符：%2。请删去这些字符后再保存。")
        .arg(what, lost.join(QStringLiteral("、")));
}

} // namespace

QString accountInputProblem(const QString &name, const QString &password)
{
    // The name is checked as it will be saved, already trimmed, so blanks at its ends never cause
    // a refusal.
    QString problem = lostCharacters(QStringLiteral("姓名"), trimSpacesAndControls(name));
    if (problem.isEmpty())
        problem = lostCharacters(QStringLiteral("密码"), password);
    // Reached only when both values are encodable; a size change under trimming means saving would
    // alter the password.
    if (problem.isEmpty() && trimmedOfControls(password).size() != password.size())
        problem = QStringLiteral("密码的开头或结尾有空格或控制字符，保存时会被去掉。请删去后再保存。");
    return problem;
}

bool loginCannotMatch(const QString &code, const QString &password)
{
    // One such character in either value is enough.
    return !gbk::unencodable(code).isEmpty() || !gbk::unencodable(password).isEmpty();
}
