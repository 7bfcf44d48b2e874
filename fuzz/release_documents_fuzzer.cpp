// releases.json and manifest.json readers under arbitrary bytes: a ReleaseFormatError is fine,
// any other exception, a crash or a disagreement is not. The first byte picks the charset the
// body is said to be in; an accepted document, written out again, reads back the same.
#include "releases/release_documents.h"
#include "releases/release_errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

using namespace hv::releases;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QByteArray kContentTypes[] = {"application/json", "application/json; charset=utf-16le", "text/plain",
                                    "application/json; charset=\"ISO-8859-1\"", "", "application/json; charset=bogus"};

QString rewrite(const PackageManifest &manifest)
{
    QJsonObject object;
    for (const auto &[id, entry] : manifest)
        object.insert(QString::number(hv::registry::projectIdNumber(id)),
                      QJsonObject{{"version_number", entry.versionNumber}, {"filename", entry.fileName}, {"file_hash", entry.fileHash}});
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

QString rewrite(const ReleasesFile &file)
{
    QJsonArray releases;
    for (const ReleaseEntry &r : file.releases)
        releases.append(QJsonObject{{"name", r.name}, {"version", r.version}, {"package_key", r.packageKey},
                                    {"channel", r.channel ? channelName(*r.channel) : QStringLiteral("none")},
                                    {"release_date", r.releaseDate}, {"release_notes", r.releaseNotes}, {"live", r.live}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{
        {"schema_version", 1}, {"product", hv::registry::productRegistrationFor(file.product).key}, {"releases", releases}}).toJson());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray &contentType = kContentTypes[data[0] % std::size(kContentTypes)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QString text;
    try {
        text = decodeBody(body, contentType);
    } catch (const ReleaseFormatError &) {
        return 0;
    }

    try {
        const ReleasesFile file = parseReleasesFile(text);
        const ReleasesFile again = parseReleasesFile(rewrite(file));
        check(again.product == file.product && again.releases == file.releases);
    } catch (const ReleaseFormatError &) {
    }

    try {
        const PackageManifest manifest = parsePackageManifest(text);
        for (const auto &[id, entry] : manifest)
            check(entry.projectId == id);
        const PackageManifest again = parsePackageManifest(rewrite(manifest));
        check(again == manifest);
    } catch (const ReleaseFormatError &) {
    }
    return 0;
}
