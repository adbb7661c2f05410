// File replacement with std::filesystem; the order of the steps differs between POSIX and Windows.
#include "file_swap.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace fileswap {

namespace {

fs::path toPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

bool fail(QString *error, const QString &text, const std::error_code &ec)
{
    if (error)
        *error = ec ? QStringLiteral("%1 (%2)").arg(text, QString::fromLocal8Bit(ec.message().c_str())) : text;
    return false;
}

} // namespace

bool replaceKeeping(const QString &replacement, const QString &target, const QString &keep, bool *existed,
                    QString *error)
{
    const fs::path from = toPath(replacement);
    const fs::path to = toPath(target);
    const fs::path kept = toPath(keep);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(to, ec);
    const bool present = fs::exists(st);
    if (existed)
        *existed = present;
    if (present && fs::is_directory(st))
        return fail(error, QStringLiteral("%1 是一个文件夹").arg(target), {});
    if (fs::exists(fs::symlink_status(kept, ec)))
        return fail(error, QStringLiteral("%1 已存在").arg(keep), {});

    if (!present) {
        fs::rename(from, to, ec);
        return ec ? fail(error, QStringLiteral("无法写入 %1").arg(target), ec) : true;
    }
#ifdef Q_OS_WIN
    fs::rename(to, kept, ec);
    if (ec)
        return fail(error, QStringLiteral("无法移开 %1").arg(target), ec);
    fs::rename(from, to, ec);
    if (ec) {
        std::error_code back;
        fs::rename(kept, to, back);
        return fail(error, QStringLiteral("无法写入 %1").arg(target), ec);
    }
#else
    fs::create_hard_link(to, kept, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(to, kept, ec);
        if (ec) {
            std::error_code cleanup;
            fs::remove(kept, cleanup);
            return fail(error, QStringLiteral("无法保留 %1").arg(target), ec);
        }
    }
    fs::rename(from, to, ec);
    if (ec) {
        std::error_code cleanup;
        fs::remove(kept, cleanup);
        return fail(error, QStringLiteral("无法写入 %1").arg(target), ec);
    }
#endif
    return true;
}

bool restore(const QString &target, const QString &keep, bool existed, QString *error)
{
    const fs::path to = toPath(target);
    std::error_code ec;
    if (!existed) {
        fs::remove(to, ec);
        return ec ? fail(error, QStringLiteral("无法删除 %1").arg(target), ec) : true;
    }
#ifdef Q_OS_WIN
    fs::remove(to, ec); // a program file of the new version is not running yet
    ec.clear();
#endif
    fs::rename(toPath(keep), to, ec);
    return ec ? fail(error, QStringLiteral("无法恢复 %1").arg(target), ec) : true;
}

} // namespace fileswap
