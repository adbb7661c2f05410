// The web address a stored or clicked address stands for, read as a browser's address bar reads it.
#pragma once

#include <QString>
#include <QUrl>

// The http or https address that text stands for, or an empty QUrl when it stands for none.
// Read tolerantly, as a browser reads what is typed into its address bar: blanks around it and tabs
// or line breaks inside it are dropped, backslashes are slashes, an address without a scheme is
// taken as http ("www.host.com/a.html", "host:8080/a"), "http:/host" and "http:///host" as
// "http://host", and characters an address cannot hold are percent-encoded (a space as "%20", a "%"
// not followed by two hex digits as "%25"). Any other scheme (file, ftp, javascript, mailto, a
// drive letter), a missing host or a host no address can have gives the empty QUrl.
QUrl webAddress(const QString &text);

// The address as text for a message: without a password, and cut short when it is long.
QString addressForMessage(const QString &text);
