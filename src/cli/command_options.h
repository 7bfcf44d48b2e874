#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace hv::cli {

// The options of one command: declares them, parses the command's arguments and prints their listing.
// Long forms are "--name", abbreviations "-x"; values come as "--port COM3", "--port=COM3",
// "-p COM3" or "-pCOM3". A command that takes one positional argument (flash's firmware)
// declares it, and it may then stand anywhere among the options; other positional arguments are
// refused.
class CommandOptions {
public:
    explicit CommandOptions(QString commandName);
    ~CommandOptions();
    CommandOptions(const CommandOptions &) = delete;
    CommandOptions &operator=(const CommandOptions &) = delete;

    // An option that takes a value. abbrev: a letter, or a null QChar for none.
    void addValue(const QString &longName, QChar abbrev, const QString &help,
                  std::optional<QString> defaultValue = {});
    // An option that takes a value and may be given several times ("-t 25 -t GPM_ID").
    void addValues(const QString &longName, QChar abbrev, const QString &help);
    // An option without a value; giving it one ("--json=x") is a parse error.
    void addFlag(const QString &longName, QChar abbrev, const QString &help);

    // The one positional argument the command takes, named as its usage line names it ("<firmware>").
    void addPositional(const QString &name);
    // The positional argument given, or none.
    std::optional<QString> positional() const;

    // Parses the arguments; the parser's description of the first problem, or none on success.
    // Parsing again starts from scratch.
    std::optional<QString> parse(const QStringList &args);

    // The value given, else the default, else none.
    std::optional<QString> value(const QString &longName) const;
    // Every value given to a repeatable option, in order.
    QStringList values(const QString &longName) const;
    // Whether the option appeared in the arguments.
    bool isSet(const QString &longName) const;

    // "Options:" and one line per option in declaration order, joined with "\n" (no final "\n").
    QString listing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace hv::cli
