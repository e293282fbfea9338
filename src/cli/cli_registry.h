#pragma once
// Subcommands of montavio-cli. A subcommand is one file that defines its run function and
// registers it with a static CliRegistration.
#include <QStringList>
#include <QTextStream>

#include <vector>

struct CliCommand {
    const char *name;
    const char *usage;
    // args: the arguments after the subcommand name. Returns the exit status.
    int (*run)(const QStringList &args, QTextStream &out, QTextStream &err);
};

const std::vector<CliCommand> &cli_commands();

struct CliRegistration {
    explicit CliRegistration(const CliCommand &command);
};

// Splits "--name value" pairs; repeated options keep every value in order. Returns false
// with a message on a stray word or a missing value.
struct CliOptions {
    std::vector<std::pair<QString, QString>> pairs;
    QStringList values(const QString &name) const;
    QString value(const QString &name) const; // the last one, or empty
    bool parse(const QStringList &args, const QStringList &known, QString &error);
};

// A way-type window "MIN..MAX" within 0..15 (MIN <= MAX); false for anything else.
bool parse_type_window(const QString &text, int &lo, int &hi);
