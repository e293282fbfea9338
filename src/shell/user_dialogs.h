#pragma once
// Every modal exchange with the user (questions, messages, file and folder choosers,
// colour picker) goes through this interface. The desktop uses WidgetDialogs; tests
// script the replies; a run without a user (command-line batch) never blocks.
#include "common/user_folders.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <variant>

class QWidget;

class UserDialogs {
public:
    enum class Icon { Information, Warning, Critical };
    virtual ~UserDialogs() = default;
    virtual void message(const QString &title, const QString &text, Icon icon = Icon::Information) = 0;
    // Yes/No question; true means Yes.
    virtual bool question(const QString &title, const QString &text) = 0;
    // Yes/No/Cancel question, for a step the user may still go back from (closing the program).
    enum class Answer { Yes, No, Cancel };
    virtual Answer questionWithCancel(const QString &title, const QString &text) {
        return question(title, text) ? Answer::Yes : Answer::No;
    }
    virtual QString openFileName(const QString &title, const QString &filter) = 0;
    virtual QStringList openFileNames(const QString &title, const QString &filter) = 0;
    virtual QString saveFileName(const QString &title, const QString &filter) = 0;
    virtual QString existingDirectory(const QString &title) = 0;
    // Returns an invalid colour when the user cancels.
    virtual QColor color(const QColor &initial, const QString &title) = 0;
    // Free text input; ok is false when cancelled.
    virtual QString text(const QString &title, const QString &label, const QString &initial, bool *ok) = 0;
};

// Real modal dialogs of the toolkit, parented to the given widget.
class WidgetDialogs : public UserDialogs {
public:
    explicit WidgetDialogs(QWidget *parent = nullptr) : parent_(parent) {}
    void setParent(QWidget *parent) { parent_ = parent; }
    void message(const QString &title, const QString &text, Icon icon) override;
    bool question(const QString &title, const QString &text) override;
    Answer questionWithCancel(const QString &title, const QString &text) override;
    QString openFileName(const QString &title, const QString &filter) override;
    QStringList openFileNames(const QString &title, const QString &filter) override;
    QString saveFileName(const QString &title, const QString &filter) override;
    QString existingDirectory(const QString &title) override;
    QColor color(const QColor &initial, const QString &title) override;
    QString text(const QString &title, const QString &label, const QString &initial, bool *ok) override;

private:
    QWidget *parent_;
    montavio::RecentFolders folders_; // per kind of file, for this session
};

// For runs without a user: messages go to standard error, questions are answered No,
// choosers are cancelled.
class BatchDialogs : public UserDialogs {
public:
    void message(const QString &title, const QString &text, Icon icon) override;
    bool question(const QString &title, const QString &text) override;
    QString openFileName(const QString &, const QString &) override { return {}; }
    QStringList openFileNames(const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &) override { return {}; }
    QString existingDirectory(const QString &) override { return {}; }
    QColor color(const QColor &, const QString &) override { return {}; }
    QString text(const QString &, const QString &, const QString &, bool *ok) override {
        if (ok)
            *ok = false;
        return {};
    }
};

// Scripted replies for tests: every call records what was asked and takes the next
// queued reply (an empty or default reply when the queue is empty).
class ScriptedDialogs : public UserDialogs {
public:
    struct Asked {
        QString kind, title, text;
    };
    using Reply = std::variant<bool, QString, QStringList, QColor, Answer>;
    std::deque<Reply> replies;
    std::vector<Asked> asked;

    void message(const QString &title, const QString &text, Icon) override {
        asked.push_back({"message", title, text});
    }
    bool question(const QString &title, const QString &text) override {
        asked.push_back({"question", title, text});
        return take<bool>(false);
    }
    // A queued Answer, or a bool for Yes/No; No when nothing is queued.
    Answer questionWithCancel(const QString &title, const QString &text) override {
        asked.push_back({"question", title, text});
        if (!replies.empty() && std::holds_alternative<Answer>(replies.front()))
            return take<Answer>(Answer::No);
        return take<bool>(false) ? Answer::Yes : Answer::No;
    }
    QString openFileName(const QString &title, const QString &filter) override {
        asked.push_back({"open", title, filter});
        return take<QString>({});
    }
    QStringList openFileNames(const QString &title, const QString &filter) override {
        asked.push_back({"openMany", title, filter});
        return take<QStringList>({});
    }
    QString saveFileName(const QString &title, const QString &filter) override {
        asked.push_back({"save", title, filter});
        return take<QString>({});
    }
    QString existingDirectory(const QString &title) override {
        asked.push_back({"directory", title, {}});
        return take<QString>({});
    }
    QColor color(const QColor &, const QString &title) override {
        asked.push_back({"color", title, {}});
        return take<QColor>({});
    }
    QString text(const QString &title, const QString &label, const QString &initial, bool *ok) override {
        asked.push_back({"text", title, label});
        if (replies.empty() || !std::holds_alternative<QString>(replies.front())) {
            if (ok)
                *ok = false;
            return initial;
        }
        if (ok)
            *ok = true;
        return take<QString>({});
    }

private:
    template <class T> T take(T fallback) {
        if (replies.empty())
            return fallback;
        Reply r = replies.front();
        replies.pop_front();
        if (auto *v = std::get_if<T>(&r))
            return *v;
        return fallback;
    }
};
