// Start at logon: the system's entry that starts the program when the user logs on.
#pragma once

#include <QString>

// Windows: the text value "tipLine" under HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run.
// Linux and other XDG desktops: the entry "tipLine.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart).
namespace autostart {

// Writes the entry that starts programPath (the executable's full path), replacing an earlier one.
// False with the reason in *error when it cannot be written; an earlier entry is then left as it was.
bool enable(const QString &programPath, QString *error);
// Removes the entry. A missing entry, or one that cannot be removed, is not reported.
void disable();
// Whether the entry exists.
bool isEnabled();
// Where the entry lives, for messages: a file path or a registry path.
QString location();

// The text of the Linux entry for programPath; empty when the path cannot stand in one (a line break).
QString desktopEntryText(const QString &programPath);

} // namespace autostart
