/*
 * Turns response bodies into text and text into release lists and manifests. decodeBody() comes
 * first, as both parsers take decoded text; each parser has the JSON read and checked to be an
 * object, then pulls out its fields through helpers that throw on a missing key or wrong type. One
 * bad entry therefore rejects the whole document, and a caller never receives a partly filled
 * result.
 */
#include "releases/release_documents.h"

#include "releases/bounded_json.h"
#include "releases/release_errors.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

namespace hv::releases {

namespace {
using Json = nlohmann::json;

BoundedJson parseObject(const QString &text, const char *what)
{
    BoundedJson document = readBoundedJson(text.toStdString(), QLatin1String(what));
    if (!document.value.is_object())
        throw ReleaseFormatError(QStringLiteral("%1 is not a JSON object").arg(QLatin1String(what)));
    return document;
}

QString keyName(const std::string &key)
{
    return QString::fromStdString(key);
}

// A null value counts as present but of the wrong type, while an empty string is accepted. The
// where text puts the place in the message, as in: releases[3]: missing key "version".
QString requiredString(const Json &object, const std::string &key, const QString &where)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw ReleaseFormatError(QStringLiteral("%1: missing key \"%2\"").arg(where, keyName(key)));
    if (!it->is_string())
        throw ReleaseFormatError(QStringLiteral("%1: \"%2\" must be a string").arg(where, keyName(key)));
    return QString::fromStdString(it->get<std::string>());
}

bool requiredBool(const Json &object, const std::string &key, const QString &where)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw ReleaseFormatError(QStringLiteral("%1: missing key \"%2\"").arg(where, keyName(key)));
    if (!it->is_boolean())
        throw ReleaseFormatError(QStringLiteral("%1: \"%2\" must be a boolean").arg(where, keyName(key)));
    return it->get<bool>();
}

ReleaseEntry parseEntry(const Json &element, qsizetype index)
{
    const QString where = QStringLiteral("releases[%1]").arg(index);
    if (!element.is_object())
        throw ReleaseFormatError(QStringLiteral("%1 must be an object").arg(where));
    ReleaseEntry entry;
    entry.name = requiredString(element, "name", where);
    entry.version = requiredString(element, "version", where);
    entry.packageKey = requiredString(element, "package_key", where);
    // The key must be there as a string, but an unknown channel name is no error: the entry is
    // kept with no channel, which categoryOf() files under release.
    entry.channel = channelFromText(requiredString(element, "channel", where));
    entry.releaseDate = requiredString(element, "release_date", where);
    entry.releaseNotes = requiredString(element, "release_notes", where);
    entry.live = requiredBool(element, "live", where);
    return entry;
}

// Never throws: a key that is no decimal number, or one too large for an int such as
// "99999999999", gives INVALID_PROJECT.
registry::HalvorineProjectIds projectIdForKey(const QString &key)
{
    // Checked before toInt(), which would also accept spaces around the digits.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(key).hasMatch())
        return registry::HalvorineProjectIds::INVALID_PROJECT;
    bool ok = false;
    const int number = key.toInt(&ok);
    return ok ? registry::projectIdFromNumber(number) : registry::HalvorineProjectIds::INVALID_PROJECT;
}
} // namespace

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type, so parameters start at 1. For text/plain; Charset="UTF-8" the name
    // is matched in lower case, the 8 characters of "charset=" are cut off and the quotes removed,
    // leaving utf-8. If the parameter is repeated, the last one counts.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        if (parameter.toLower().startsWith("charset="))
            charset = parameter.mid(8).trimmed().replace('"', QByteArray()).toLower();
    }
    if (charset.isEmpty()) {
        // The suffix test lets types such as application/problem+json count as JSON; an empty
        // Content-Type gives an empty media type and so ISO-8859-1.
        const QByteArray mediaType = parts.value(0).trimmed().toLower();
        const bool json = mediaType == "application/json" || mediaType.endsWith("+json");
        charset = json ? QByteArray("utf-8") : QByteArray("iso-8859-1");
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw ReleaseFormatError(QStringLiteral("Unsupported charset \"%1\"").arg(QString::fromLatin1(charset)));
    return decoder.decode(body);
}

ReleasesFile parseReleasesFile(const QString &text)
{
    const Json document = parseObject(text, "releases.json").value;
    const QString where = QStringLiteral("releases.json");
    const auto schema = document.find("schema_version");
    if (schema == document.end())
        throw ReleaseFormatError(QStringLiteral("%1: missing key \"schema_version\"").arg(where));
    if (!schema->is_number_integer())
        throw ReleaseFormatError(QStringLiteral("%1: \"schema_version\" must be an integer").arg(where));

    const QString key = requiredString(document, "product", where);
    const std::optional<registry::HalvorineProduct> product = registry::productForKey(key);
    if (!product)
        throw ReleaseFormatError(QStringLiteral("%1: unknown product \"%2\"").arg(where, key));

    ReleasesFile file;
    file.product = *product;
    const auto releases = document.find("releases");
    // A missing or null list is read as no releases; any other value that is not an array is an
    // error.
    if (releases == document.end() || releases->is_null())
        return file;
    if (!releases->is_array())
        throw ReleaseFormatError(QStringLiteral("%1: \"releases\" must be an array").arg(where));
    for (std::size_t i = 0; i < releases->size(); ++i)
        file.releases.append(parseEntry((*releases)[i], qsizetype(i)));
    return file;
}

PackageManifest parsePackageManifest(const QString &text)
{
    // The whole BoundedJson is kept, not just its value, because the parsed object holds its keys
    // sorted and only topLevelKeys has the file's order.
    const BoundedJson document = parseObject(text, "manifest.json");
    PackageManifest manifest;
    // Keys in file order: two spellings of one project id ("2", "02") are read in turn and the
    // last one read wins.
    for (const std::string &name : document.topLevelKeys) {
        const Json &value = document.value.at(name);
        const QString key = keyName(name);
        const QString where = QStringLiteral("manifest.json[\"%1\"]").arg(key);
        if (!value.is_object())
            throw ReleaseFormatError(QStringLiteral("%1 must be an object").arg(where));
        ManifestEntry entry;
        entry.projectId = projectIdForKey(key);
        entry.versionNumber = requiredString(value, "version_number", where);
        entry.fileName = requiredString(value, "filename", where);
        entry.fileHash = requiredString(value, "file_hash", where);
        // Keys that give INVALID_PROJECT share one entry, so of "abc" and "xyz" the later one in
        // the file remains.
        manifest[entry.projectId] = entry;
    }
    return manifest;
}

} // namespace hv::releases
