/*
 * Keeps a JSON object on disk that maps a storage address and document path to the highest
 * sequence accepted. seen() looks a number up and remember() raises it, and neither holds anything
 * in memory between calls. An update reads the whole object, changes one entry and writes it all
 * to a new file that commit() puts in place.
 */
#include "releases/release_sequence_store.h"

#include "releases/private_cache.h"
#include "services/logger_names.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

namespace hv::releases {

namespace {
const QString kFileName = QStringLiteral("sequences.json");
// Far above what the few documents of a storage take.
constexpr qint64 kMaxFileSize = 1 << 20;

const services::Logger &log()
{
    return services::logger(services::LoggerName::releaseRepository);
}

std::string keyOf(const QString &storage, const QString &path)
{
    // The space ends the address: ReleaseTrust passes it percent-encoded, so it holds no space
    // itself and two pairs cannot share a key.
    return (storage + QLatin1Char(' ') + path).toStdString();
}

nlohmann::json readAll(const PrivateCacheFolder &folder)
{
    const std::optional<QByteArray> bytes = folder.readFile(kFileName, kMaxFileSize);
    if (!bytes)
        return nlohmann::json::object();
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends up in the same branch as valid JSON of another type.
    nlohmann::json document = nlohmann::json::parse(bytes->constData(), bytes->constData() + bytes->size(), nullptr, false);
    if (!document.is_object()) {
        log().warning(QStringLiteral("Ignoring the unreadable release sequence file %1/%2").arg(folder.path(), kFileName));
        return nlohmann::json::object();
    }
    return document;
}
} // namespace

ReleaseSequenceStore::ReleaseSequenceStore(QString folder) : m_folder(std::move(folder)) {}

QString ReleaseSequenceStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("release_sequences"));
}

std::optional<quint64> ReleaseSequenceStore::seen(const QString &storage, const QString &path) const
{
    // Reading makes nothing: no folder yet, nothing seen yet.
    const QFileInfo folder(m_folder);
    // exists() is false for a link whose target is missing, so the second test sends such a link
    // on to openRoot() instead of reading it as nothing seen.
    if (!folder.exists() && !folder.isSymLink())
        return std::nullopt;
    const nlohmann::json document = readAll(PrivateCacheFolder::openRoot(m_folder));
    const auto it = document.find(keyOf(storage, path));
    if (it == document.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<quint64>();
}

void ReleaseSequenceStore::remember(const QString &storage, const QString &path, quint64 sequence) const
{
    const PrivateCacheFolder folder = PrivateCacheFolder::openRoot(m_folder);
    nlohmann::json document = readAll(folder);
    // A new key starts as null, which fails the number test and is overwritten. With 7 recorded, 5
    // and 7 return without writing and 8 replaces it.
    auto &entry = document[keyOf(storage, path)];
    if (entry.is_number_unsigned() && entry.get<quint64>() >= sequence)
        return;
    entry = sequence;
    PrivateCacheFolder::NewFile file = folder.createFile(kFileName);
    file.write(QByteArray::fromStdString(document.dump(1)));
    file.commit();
}

} // namespace hv::releases
