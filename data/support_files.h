// The configuration files as support may read them: loader.ini decoded without its passwords,
// page.ini without anything that looks like one.
#pragma once

#include <QByteArray>
#include <QString>

namespace supportfiles {

// loader.ini's content in clear, section by section ("[ODBC]", "server=..."), every value whose
// key names a password written as "***". A name or value that does not decode is written as
// "(not decodable)", never as it stands: its encoded bytes would give the password back to whoever
// holds the program's key. Lines that are not a section or a key (comments, blank) are left out.
QString clearLoaderIni(const QByteArray &content);

// page.ini's content (GBK) as text, with the value of any key naming a password or a token as "***".
QString clearPageIni(const QByteArray &content);

// MariaDB Connector/C's version, as the library reports it.
QString connectorVersion();

} // namespace supportfiles
