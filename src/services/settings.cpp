#include "services/settings.h"

#include "halvorine/build_settings.h"
#include "services/error.h"
#include "services/logger_names.h"
#include "services/private_files.h"

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <openssl/crypto.h>

namespace hv::services {

namespace {
const Logger &log()
{
    return logger(LoggerName::settings);
}

std::unique_ptr<Settings> g_settings;
const QString kDigestScheme = QStringLiteral("sha256");

QByteArray freshSalt()
{
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return salt;
}

// Why the preference store file may not be read or written, or empty when it may. QSettings
// itself follows links and blocks on a FIFO, so the file and its folder are looked at first: the
// folder must be the user's, not a link (an own folder open to others is closed to 0700), the
// file absent or a regular file of the user's.
QString storeProblem()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return {}; // the registry, or the preferences system
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
                           QCoreApplication::organizationName();
    const QFileInfo folderInfo(folder);
    if (folderInfo.exists() || folderInfo.isSymLink()) {
        if (const QString problem = makePrivateFolderChecked(folder); !problem.isEmpty())
            return problem;
    }
    return existingFileProblem(folder + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".conf"));
#endif
}

QString render(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}
} // namespace

Settings &Settings::initialise()
{
    if (g_settings)
        return *g_settings;
    std::unique_ptr<Settings> created(new Settings());
    created->load();
    g_settings = std::move(created);
    log().info(QStringLiteral("Settings initialized"));
    const QVariantMap &values = g_settings->m_values;
    if (values.isEmpty())
        log().info(QStringLiteral("  (the preference store is empty)"));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        log().info(it.key() == kLicenseKey ? QStringLiteral("  %1").arg(it.key())
                                          : QStringLiteral("  %1 = %2").arg(it.key(), render(it.value())));
    }
    return *g_settings;
}

Settings *Settings::instance()
{
    return g_settings.get();
}

void Settings::resetForTests()
{
    g_settings.reset();
}

Settings::Settings() = default;

void Settings::load()
{
    if (const QString problem = storeProblem(); !problem.isEmpty())
        throw Error(QStringLiteral("Unable to read the preferences: %1").arg(problem));
    m_store = std::make_unique<QSettings>();
    protectStore(false);
    m_store->sync();
    if (m_store->status() != QSettings::NoError)
        throw Error(QStringLiteral("Unable to read the preferences in %1").arg(m_store->fileName()));
    for (const QString &key : m_store->allKeys())
        m_values.insert(key, m_store->value(key));
    upgradePlainInternalKey();
}

void Settings::upgradePlainInternalKey()
{
    const auto it = m_values.constFind(kLicenseKey);
    if (it == m_values.cend() || it->metaType().id() != QMetaType::QString)
        return;
    // Older builds kept the access code itself. That still counts, but from now on only its
    // digest is kept, and at once, so the code does not stay readable in the store. Any other
    // plain text is not a key and is left alone (it never matches).
    if (it->toString() != QString::fromUtf8(build::kAccessCode))
        return;
    const QString digest = digestForm(it->toString(), freshSalt());
    m_values.insert(kLicenseKey, digest);
    protectStore(true);
    m_store->setValue(kLicenseKey, digest);
    m_store->sync();
    log().info(QStringLiteral("Stored internal-mode key rewritten as a digest"));
}

QVariant Settings::typed(const QString &key, QMetaType::Type type) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return {};
    const QVariant &value = *it;
    if (value.metaType().id() == type)
        return value;
    // Text-based stores (INI files) keep booleans as "true"/"false".
    if (type == QMetaType::Bool && value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            return QVariant(text == QLatin1String("true"));
    }
    if (!m_warned.contains(key)) {
        m_warned.insert(key);
        log().warning(QStringLiteral("Preference \"%1\" holds a value of the wrong type (%2); using its default")
                         .arg(key, QString::fromLatin1(value.typeName())));
    }
    return {};
}

QString Settings::themePreference() const
{
    const QVariant value = typed(kThemePreference, QMetaType::QString);
    return value.isValid() ? value.toString() : QStringLiteral("system");
}

void Settings::setThemePreference(const QString &mode)
{
    write(kThemePreference, mode);
}

bool Settings::isBetaUser() const
{
    const QVariant value = typed(kIsBetaUser, QMetaType::Bool);
    return value.isValid() && value.toBool();
}

void Settings::setBetaUser(bool beta)
{
    write(kIsBetaUser, beta);
}

bool Settings::isInternalMode() const
{
    const QVariant value = typed(kLicenseKey, QMetaType::QString);
    return value.isValid() && matchesDigestForm(value.toString(), QString::fromUtf8(build::kAccessCode));
}

bool Settings::storedInternalMode()
{
    if (const QString problem = storeProblem(); !problem.isEmpty()) {
        log().warning(QStringLiteral("The stored internal-mode key is not read: %1").arg(problem));
        return false;
    }
    const QSettings store;
    const QVariant value = store.value(kLicenseKey);
    if (store.status() != QSettings::NoError || value.metaType().id() != QMetaType::QString)
        return false;
    // The access code itself, as older builds kept it, still counts (the desktop rewrites it).
    const QString code = QString::fromUtf8(build::kAccessCode);
    return value.toString() == code || matchesDigestForm(value.toString(), code);
}

bool Settings::storeInternalKey(const QString &text)
{
    if (text != QString::fromUtf8(build::kAccessCode))
        return false;
    write(kLicenseKey, digestForm(text, freshSalt()));
    return isInternalMode();
}

void Settings::clearInternalKey()
{
    m_values.remove(kLicenseKey);
    m_warned.remove(kLicenseKey);
    m_store->remove(kLicenseKey);
    emit changed(kLicenseKey);
}

void Settings::protectStore(bool create) const
{
    // The store holds the internal-mode key: the user's alone. It is made 0600 before QSettings
    // first writes it, and QSettings keeps a file's mode when it replaces it on later writes.
#ifndef Q_OS_WIN
    const QString path = m_store->fileName();
    if (!QDir::isAbsolutePath(path))
        return;
    if (create)
        makePrivateFolder(QFileInfo(path).absolutePath());
    makePrivateFile(path, create);
#else
    Q_UNUSED(create);
#endif
}

void Settings::write(const QString &key, const QVariant &value)
{
    protectStore(true);
    m_values.insert(key, value);
    m_warned.remove(key);
    m_store->setValue(key, value);
    emit changed(key);
}

QString Settings::storeLocation() const
{
    return m_store->fileName();
}

void Settings::sync()
{
    m_store->sync();
}

QString Settings::digestForm(const QString &key, const QByteArray &salt)
{
    const QByteArray digest = QCryptographicHash::hash(salt + key.toUtf8(), QCryptographicHash::Sha256);
    return kDigestScheme + QLatin1Char(':') + QString::fromLatin1(salt.toBase64()) + QLatin1Char(':') +
           QString::fromLatin1(digest.toBase64());
}

bool Settings::matchesDigestForm(const QString &stored, const QString &key)
{
    const QStringList parts = stored.split(QLatin1Char(':'));
    if (parts.size() != 3 || parts[0] != kDigestScheme)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto digest = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !digest || digest.decoded.size() != 32)
        return false;
    const QByteArray expected = QCryptographicHash::hash(salt.decoded + key.toUtf8(), QCryptographicHash::Sha256);
    return CRYPTO_memcmp(expected.constData(), digest.decoded.constData(), 32) == 0;
}

} // namespace hv::services
