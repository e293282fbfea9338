#pragma once
// The questions the planning session asks its user. The window answers them with modal
// dialogs, scripts and tests with fixed answers. GUI-free.
#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

// The questions' texts, for fixed answers.
inline const QString kClosedTripQuestion = "Calculated closed trip to reach start again?";
inline const QString kRecalcHeightsQuestion = "Recalc height data?";

class PlannerQuestions {
public:
    enum class Icon { Information, Warning, Critical };
    virtual ~PlannerQuestions() = default;
    // Files to open (title and filter as a file chooser shows them); empty: cancelled.
    virtual QStringList openFileNames(const QString &title, const QString &filter) = 0;
    // Yes/No; true means Yes.
    virtual bool question(const QString &title, const QString &text) = 0;
    virtual void message(const QString &title, const QString &text, Icon icon) = 0;
};

// Fixed answers: the files of every chooser, the answer to a question by its text (No when
// not listed); messages are kept for the caller to read.
class FixedAnswers : public PlannerQuestions {
public:
    QStringList files;
    std::map<QString, bool> answers;
    std::vector<std::pair<QString, QString>> messages; // title, text

    QStringList openFileNames(const QString &, const QString &) override { return files; }
    bool question(const QString &, const QString &text) override {
        const auto it = answers.find(text);
        return it != answers.end() && it->second;
    }
    void message(const QString &title, const QString &text, Icon) override { messages.emplace_back(title, text); }
};
