#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace hv::cli {

// Reads standard input a line at a time without blocking the event loop, so Ctrl-C and the
// running flash go on while the tool waits for the user.
class StdinLineReader : public QObject {
    Q_OBJECT
public:
    explicit StdinLineReader(QObject *parent = nullptr);
    ~StdinLineReader() override;

    // The next line without its line break; none at the end of input.
    QCoro::Task<std::optional<QString>> readLine();

    static bool isTerminal();

    // Ctrl-C while the tool waits for a person: the waiting read, and every later one, ends at
    // once as if the input had ended (the caller tells the two apart by its own interrupt flag).
    void interrupt();

signals:
    void dataArrived();

private:
    void onReadable();
    std::optional<QString> takeLine();

    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    bool m_ended = false;
    bool m_interrupted = false;
};

} // namespace hv::cli
