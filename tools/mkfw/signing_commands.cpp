/*
 * Makes minisign key pairs and writes signatures beside the documents of a release storage.
 * runSigning parses the command line and carries out one command. All but keygen load the secret
 * key, settle on a sequence number and go through signInto, which reads a document from disk and
 * writes its .minisig with path and sequence in the trusted comment. The sequence usually comes
 * from a counter file that is advanced before signing. Errors are thrown, and files written before
 * an error stay.
 */
#include "mkfw/signing_commands.h"

#include "releases/minisign.h"
#include "releases/release_errors.h"
#include "releases/signed_document.h"

#include <CLI/CLI.hpp>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace hv::mkfw {

using releases::DocumentStamp;
using releases::MinisignSecretKey;

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what lets main.cpp link to it.
const char *const kSigningUsage = R"(Signing release storages (minisign format):
  keygen       -o BASE                     writes BASE.pub and BASE.key (unencrypted, 0600)
  sign         --sign SECRET_KEY --path PATH (--sequence N | --sequence-file FILE) DOCUMENT
               writes DOCUMENT.minisig for the document at PATH below the storage root
  sign-mirror  --sign SECRET_KEY --sequence-file FILE MIRROR
               signs every firmware/*/releases.json, firmware/*/*/manifest.json and
               desktop/manifest.json of the mirror, all with the next sequence of FILE
  sign-keys    --sign ROOT_SECRET_KEY --sequence-file FILE --publisher PUBLIC_KEY_FILE=NOT_AFTER...
               MIRROR
               writes MIRROR/keys.json listing the publisher keys (NOT_AFTER: 2027-06-30T23:59:59Z)
               and its signature by the root key
--sequence-file FILE holds the last sequence used (missing: 0); each run uses and writes the next.
)";

namespace {
[[noreturn]] void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// The size is checked before reading, so an oversized file is never loaded; a file of exactly
// limit bytes passes.
QByteArray readFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.size() > limit)
        fail(path.toStdString() + " is too large");
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes, bool secret = false)
{
    QFile file(path);
    // This gives a clear message in the usual case; NewOnly below still refuses a file that
    // appears between this check and the open.
    if (secret && file.exists())
        fail("will not overwrite " + path.toStdString());
    // A secret key is created 0600 (never readable by others for a moment) and never replaces a file.
    const bool opened = secret ? file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                               : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        fail("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.write(bytes) != bytes.size())
        fail("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

// The size limit for public key files bounds the secret key file as well.
MinisignSecretKey secretKey(const std::string &path)
{
    return releases::parseMinisignSecretKey(readFile(QString::fromStdString(path), releases::kMaxPublicKeyFileSize));
}

// Takes a number by writing it back before the caller signs. If signing then fails, that number is
// skipped rather than used twice. A missing file counts as 0, so the first run gets 1; an empty or
// garbled file is an error and does not restart the count.
quint64 nextSequence(const std::string &counterFile)
{
    const QString path = QString::fromStdString(counterFile);
    quint64 last = 0;
    if (QFile::exists(path)) {
        bool ok = false;
        last = readFile(path, 64).trimmed().toULongLong(&ok);
        if (!ok)
            fail(counterFile + " does not hold a sequence number");
    }
    // Replaced whole, so a run beside this one never reads half a number.
    QSaveFile file(path);
    const QByteArray text = QByteArray::number(last + 1) + '\n';
    // Nothing reaches the real file until commit; if open or write fails, the old counter stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        fail("cannot write " + counterFile + ": " + file.errorString().toStdString());
    return last + 1;
}

// Path and sequence go into the trusted comment, which a minisign signature covers too, so neither
// can be changed without breaking it. The document may be up to 64 MiB.
void signInto(const QString &document, const QString &storagePath, quint64 sequence, const MinisignSecretKey &key)
{
    const QByteArray bytes = readFile(document, 64LL << 20);
    writeFile(document + QStringLiteral(".minisig"), releases::signMinisign(bytes, key, DocumentStamp{storagePath, sequence}.trustedComment()));
}

// The path of a file below the mirror as an address spells it.
QString storagePath(const QDir &mirror, const QString &file)
{
    // Encoded segment by segment, since encoding the whole path would turn its slashes into %2F.
    // "firmware/a b/releases.json" becomes "firmware/a%20b/releases.json".
    QStringList segments = mirror.relativeFilePath(file).split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}
} // namespace

// Keep this list in step with the branches of runSigning: a kind named here without a branch there
// would run as sign-mirror.
bool isSigningKind(const std::string &kind)
{
    return kind == "keygen" || kind == "sign" || kind == "sign-mirror" || kind == "sign-keys";
}

// argv[1] must exist and be a signing kind; run() in main.cpp checks both before calling.
int runSigning(int argc, char **argv)
{
    const std::string kind = argv[1];
    CLI::App app("halvorine_mkfw " + kind);
    std::string output, secret, path, counter, target;
    std::vector<std::string> publishers;
    quint64 sequence = 0;
    app.add_option("-o,--output", output);
    app.add_option("--sign", secret);
    app.add_option("--path", path);
    // The option is kept because its count tells an explicit --sequence 0 from none at all.
    auto *sequenceOption = app.add_option("--sequence", sequence);
    app.add_option("--sequence-file", counter);
    // One value for each --publisher; otherwise the list would also swallow the MIRROR that
    // follows it.
    app.add_option("--publisher", publishers)->allow_extra_args(false);
    app.add_option("target", target);
    try {
        // Shifted by one, so KIND stands where the parser expects the program name and is skipped.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError &e) {
        fail(e.what());
    }
    const auto need = [](const std::string &value, const char *what) {
        if (value.empty())
            fail(std::string("missing ") + what);
    };

    if (kind == "keygen") {
        need(output, "-o BASE");
        const MinisignSecretKey key = releases::generateMinisignKey();
        // The secret key goes first: if BASE.key exists, this throws before BASE.pub is replaced,
        // and the old pair still matches.
        writeFile(QString::fromStdString(output + ".key"), key.fileText(), true);
        writeFile(QString::fromStdString(output + ".pub"), key.publicKey().fileText());
        std::printf("%s\n", qPrintable(key.publicKey().keyIdText()));
        return 0;
    }
    need(secret, "--sign SECRET_KEY");
    need(target, kind == "sign" ? "DOCUMENT" : "MIRROR");
    // Loaded before any sequence is taken, so an unreadable key does not use up a number.
    const MinisignSecretKey key = secretKey(secret);
    const QString where = QString::fromStdString(target);

    if (kind == "sign") {
        need(path, "--path PATH");
        // An explicit --sequence wins, and the counter file is then neither read nor advanced.
        if (sequenceOption->count() == 0) {
            need(counter, "--sequence N or --sequence-file FILE");
            sequence = nextSequence(counter);
        }
        signInto(where, QString::fromStdString(path), sequence, key);
        return 0;
    }
    need(counter, "--sequence-file FILE");
    const QDir mirror(where);
    // Checked before nextSequence, so a mistyped folder costs no number either.
    if (!mirror.exists())
        fail("no folder " + target);

    if (kind == "sign-keys") {
        if (publishers.empty())
            fail("missing --publisher PUBLIC_KEY_FILE=NOT_AFTER");
        QList<releases::TrustedKey> keys;
        for (const std::string &entry : publishers) {
            // Split at the last '=', so the file name may contain one itself:
            // a=b.pub=2027-06-30T23:59:59Z names the file a=b.pub.
            const auto at = entry.rfind('=');
            if (at == std::string::npos)
                fail("--publisher takes PUBLIC_KEY_FILE=NOT_AFTER: " + entry);
            const QDateTime notAfter = QDateTime::fromString(QString::fromStdString(entry.substr(at + 1)), Qt::ISODate);
            // A time without a zone is read as local time and refused here, as its meaning would
            // depend on the machine.
            if (!notAfter.isValid() || notAfter.timeSpec() != Qt::UTC)
                fail("NOT_AFTER must be a UTC time like 2027-06-30T23:59:59Z: " + entry);
            keys << releases::TrustedKey{
                releases::parseMinisignPublicKey(readFile(QString::fromStdString(entry.substr(0, at)), releases::kMaxPublicKeyFileSize)),
                notAfter};
        }
        const QString file = mirror.filePath(QStringLiteral("keys.json"));
        // Written only once every publisher key has parsed, and before signInto, which reads the
        // document back from disk.
        writeFile(file, releases::publisherKeysJson(keys));
        signInto(file, QStringLiteral("keys.json"), nextSequence(counter), key);
        return 0;
    }

    // sign-mirror
    QStringList documents;
    QDirIterator it(mirror.path(), QStringList{QStringLiteral("releases.json"), QStringLiteral("manifest.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = mirror.relativeFilePath(file);
        // Depth counts the slashes: firmware/x/releases.json has 2, firmware/x/y/manifest.json has
        // 3. The iterator finds these names at any level, so others such as
        // firmware/manifest.json, with 1, are dropped here.
        const int depth = int(relative.count(QLatin1Char('/')));
        if ((relative.startsWith(QLatin1String("firmware/")) && (depth == 2 || depth == 3)) ||
            relative == QLatin1String("desktop/manifest.json"))
            documents << file;
    }
    // The iterator promises no order; sorting makes the signing order the same on each run.
    documents.sort();
    // Taken once, outside the loop, so all documents of a run share one sequence. If a document
    // fails midway, those before it already carry the new number; another run signs them all again
    // with the next.
    const quint64 next = nextSequence(counter);
    for (const QString &file : std::as_const(documents))
        signInto(file, storagePath(mirror, file), next, key);
    std::printf("signed %lld documents with sequence %llu\n", qlonglong(documents.size()), static_cast<unsigned long long>(next));
    return 0;
}

} // namespace hv::mkfw
