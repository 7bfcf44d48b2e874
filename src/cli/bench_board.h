#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace hv::cli {

// The live lines of a bench in a terminal: one per product (its name and primary port, then what
// it is doing: the module, stage and percent while flashing), drawn as one block under whatever
// else is printed and redrawn at most ten times a second (not while it is paused).
class BenchBoard : public QObject {
    Q_OBJECT
public:
    explicit BenchBoard(QObject *parent = nullptr);
    ~BenchBoard() override;

    // A new line at the bottom of the block; its index.
    int addLine(const QString &text);
    void setLine(int index, const QString &text);
    // The line leaves the block (its product is done); the others move up.
    void removeLine(int index);
    // Takes the block off the screen and draws nothing until resume(): a question asked meanwhile
    // stays the last thing on screen until it is answered.
    void pause();
    void resume();

private:
    void draw();

    QStringList m_lines;
    QList<bool> m_gone;
    QTimer m_redraw;
    bool m_paused = false;
};

} // namespace hv::cli
