// releases.json and manifest.json readers under arbitrary bytes: a ReleaseFormatError is fine,
// any other exception, a crash or a disagreement is not. The first byte picks the charset the
// body is said to be in; an accepted document, written out again, reads back the same.
#include "releases/release_documents.h"
#include "releases/release_errors.h"
#include "releases/s3_release_repository.h"
#include "releases/transfer_limits.h"
#include "services/logging_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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

enum class End { none, value, format, limit };

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, T *value, End *end)
{
    try {
        *value = co_await std::move(task);
        *end = End::value;
    } catch (const ReleaseLimitError &) {
        *end = End::limit;
    } catch (const ReleaseFormatError &) {
        *end = End::format;
    }
}

bool same(const ReleasesFile &a, const ReleasesFile &b)
{
    return a.product == b.product && a.releases == b.releases;
}

bool same(const PackageManifest &a, const PackageManifest &b)
{
    return a == b;
}

// The documents as the repository fetches them from a file:// mirror, with the size limit in
// place: a body over the limit (the input repeated, when the second byte asks for it) fails with
// ReleaseLimitError; any other ends as parsing the text directly does.
template <typename T>
void checkServed(const QByteArray &body, const QString &relativePath, const std::function<QCoro::Task<T>(hv::releases::S3ReleaseRepository &)> &fetch,
                 const std::function<T(const QString &)> &parse)
{
    static int argc = 1;
    static char name[] = "fuzz_release_documents";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static QTemporaryDir mirror;
    (void)app;
    const QString path = mirror.path() + QStringLiteral("/firmware/") + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(body) == body.size());
    }
    // One repository for the whole run: making its network manager costs more than a fetch.
    static S3ReleaseRepository repository(QUrl::fromLocalFile(mirror.path() + QStringLiteral("/firmware/")),
                                          mirror.path() + QStringLiteral("/cache"));
    T fromServer{}, fromText{};
    End served = End::none, direct = End::value;
    // A file:// fetch never waits, so the coroutine has ended when the call returns.
    capture(fetch(repository), &fromServer, &served);
    check(served != End::none);
    if (body.size() > kLargestDocumentSize) {
        check(served == End::limit);
        return;
    }
    check(served != End::limit);
    try {
        fromText = parse(decodeBody(body, "application/json"));
    } catch (const ReleaseFormatError &) {
        direct = End::format;
    }
    check(served == direct);
    if (served == End::value)
        check(same(fromServer, fromText));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const bool quiet = (hv::services::LoggingService::instance().setKeepRecords(false), true);
    (void)quiet;
    const QByteArray &contentType = kContentTypes[data[0] % std::size(kContentTypes)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Bit 7 of the first byte: also fetch the body from a mirror; with the second byte 0xFF,
    // repeated past the size limit of a document.
    if (data[0] & 0x80) {
        QByteArray served = body;
        if (size > 2 && data[1] == 0xFF)
            served = body.repeated(qsizetype(kLargestDocumentSize / body.size() + 1));
        using hv::registry::HalvorineProduct;
        checkServed<ReleasesFile>(served, QStringLiteral("vlt/releases.json"),
                                  [](S3ReleaseRepository &r) { return r.fetchReleases(HalvorineProduct::voranLtGimbal); },
                                  [](const QString &t) { return parseReleasesFile(t); });
        checkServed<PackageManifest>(served, QStringLiteral("vlt/pkg/manifest.json"),
                                     [](S3ReleaseRepository &r) { return r.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("pkg")); },
                                     [](const QString &t) { return parsePackageManifest(t); });
    }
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
