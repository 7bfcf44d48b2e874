#pragma once

#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace hv::services {

// The desktop's preferences (theme, beta programme, internal-mode key) in the per-user
// platform store, with an in-memory copy that every read comes from.
class Settings : public QObject {
    Q_OBJECT
public:
    static inline const QString kThemePreference = QStringLiteral("themePreference");
    static inline const QString kIsBetaUser = QStringLiteral("isBetaUser");
    static inline const QString kLicenseKey = QStringLiteral("licenseKey");

    // Creates the process-wide object on the first call (loading the store and logging its
    // content) and returns it unchanged on later calls. Throws hv::Error when the store cannot
    // be read; a later call tries again.
    static Settings &initialise();
    // The object, or null before initialise().
    static Settings *instance();

    // The stored theme text, "system" when absent.
    QString themePreference() const;
    void setThemePreference(const QString &mode);
    bool isBetaUser() const;
    void setBetaUser(bool beta);

    // Whether the stored internal-mode key matches the access code.
    bool isInternalMode() const;
    // Stores the key only when it is the access code; returns whether internal mode is now on.
    bool storeInternalKey(const QString &text);
    void clearInternalKey();

    // Where the platform store keeps the preferences (a file or a registry key).
    QString storeLocation() const;
    // Writes pending changes to the platform store now.
    void sync();

    // Whether the platform store's internal-mode key matches the access code, read without
    // creating the process-wide object (the command line, which keeps no preferences, asks it
    // before it installs a release only internal users are offered). False when unreadable.
    static bool storedInternalMode();

    // Forgets the process-wide object; for tests.
    static void resetForTests();

    // The key as it is kept: a salted SHA-256 digest, never the key itself.
    static QString digestForm(const QString &key, const QByteArray &salt);
    static bool matchesDigestForm(const QString &stored, const QString &key);

signals:
    void changed(const QString &key);

private:
    Settings();
    void load();
    void upgradePlainInternalKey();
    void write(const QString &key, const QVariant &value);
    // Gives the store file (and, when `create`, its folder) mode 0600 / 0700, making an empty
    // file first when `create` and it is missing.
    void protectStore(bool create) const;
    // The value when it has the expected type; otherwise none, with one WARNING per key.
    QVariant typed(const QString &key, QMetaType::Type type) const;

    std::unique_ptr<QSettings> m_store;
    QVariantMap m_values;
    mutable QSet<QString> m_warned;
};

} // namespace hv::services
