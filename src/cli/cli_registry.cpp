#include "cli/cli_registry.h"

static std::vector<CliCommand> &registry() {
    static std::vector<CliCommand> commands;
    return commands;
}

const std::vector<CliCommand> &cli_commands() { return registry(); }

CliRegistration::CliRegistration(const CliCommand &command) { registry().push_back(command); }

QStringList CliOptions::values(const QString &name) const {
    QStringList out;
    for (const auto &[n, v] : pairs)
        if (n == name)
            out << v;
    return out;
}

QString CliOptions::value(const QString &name) const {
    const QStringList all = values(name);
    return all.isEmpty() ? QString() : all.last();
}

bool CliOptions::parse(const QStringList &args, const QStringList &known, QString &error) {
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (!a.startsWith("--") || !known.contains(a.mid(2))) {
            error = QString("unknown argument '%1'").arg(a);
            return false;
        }
        if (i + 1 >= args.size()) {
            error = QString("%1 needs a value").arg(a);
            return false;
        }
        pairs.emplace_back(a.mid(2), args[++i]);
    }
    return true;
}

bool parse_type_window(const QString &text, int &lo, int &hi) {
    const QStringList p = text.split("..");
    bool a = false, b = false;
    if (p.size() != 2)
        return false;
    lo = p[0].toInt(&a);
    hi = p[1].toInt(&b);
    return a && b && lo >= 0 && hi <= 15 && lo <= hi;
}
