// replaceFile: rename(2) on POSIX systems, MoveFileEx on Windows.
#include "platform/file_replace.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

bool replaceFile(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    const std::wstring src = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring dst = QDir::toNativeSeparators(to).toStdWString();
    // REPLACE_EXISTING lets an existing target be overwritten; WRITE_THROUGH returns only once the
    // move has reached the disk.
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("无法替换文件 %1 (错误 %2)").arg(to).arg(GetLastError());
    return false;
#else
    // POSIX rename replaces to in a single step; across file systems it fails (EXDEV) and the
    // message carries strerror's text.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("无法替换文件 %1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
#endif
}
