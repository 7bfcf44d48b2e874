#pragma once

#include "releases/package_manifest.h"
#include "releases/releases_file.h"

#include <QByteArray>
#include <QString>

namespace hv::releases {

// The text of a response body, decoded by the charset its Content-Type names. A JSON body that
// names none is UTF-8 (as JSON exchanged between systems must be); anything else that names
// none is ISO-8859-1. Throws ReleaseFormatError for a charset this build does not know.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// Strict readers of the release documents: every required key with its JSON type, or
// ReleaseFormatError naming what is wrong. No I/O.
ReleasesFile parseReleasesFile(const QString &text);
PackageManifest parsePackageManifest(const QString &text);

} // namespace hv::releases
