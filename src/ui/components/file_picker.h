#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace hv::ui {

// The platform's single-file picker; tests answer with a fake.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen file's local path; none when the user cancelled or the entry has no path.
    // `extensions` without dots ("bin", "hex").
    virtual QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions) = 0;
};

// The picker as the QML file dialog in the main window shows it: asks through a signal and
// resumes when the window answers with picked() or cancelled(). One request at a time; a new
// request cancels the one before.
class QmlFilePicker : public QObject, public FilePicker {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(QString title READ title NOTIFY askingChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY askingChanged)
    // "*.bin", "*.hex": the files the picker lists besides folders.
    Q_PROPERTY(QStringList patterns READ patterns NOTIFY askingChanged)
    Q_PROPERTY(QString startFolder READ startFolder NOTIFY askingChanged)
public:
    explicit QmlFilePicker(QObject *parent = nullptr) : QObject(parent) {}

    QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions) override;

    bool asking() const { return m_asking; }
    QString title() const { return m_title; }
    QStringList nameFilters() const { return m_nameFilters; }
    QStringList patterns() const { return m_patterns; }
    // The folder of the last pick, else the home folder.
    QString startFolder() const;

    // The dialog's answers; a URL that is not a local file counts as no path.
    Q_INVOKABLE void picked(const QUrl &url);
    Q_INVOKABLE void cancelled();

signals:
    void askingChanged();
    void answered(quint64 request, const QString &path);

private:
    bool m_asking = false;
    QString m_title;
    QStringList m_nameFilters;
    QStringList m_patterns;
    QString m_lastFolder;
    quint64 m_request = 0;
};

} // namespace hv::ui
