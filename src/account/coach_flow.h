#pragma once

#include "ai_coach_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace studymoat {

class AccountFlows;
class BackendClient;
class GuardController;

// The AI coach: a topic or goal in, study tasks and recall cards out, from the server's model when
// signed in and from the local pack otherwise (or when the server fails). Its output says what was
// added and where it came from.
class CoachFlow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(QString outputText READ outputText NOTIFY outputTextChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    static constexpr QLatin1StringView notASuggestionMessage{
        "The reply is not a study suggestion: it needs a \"message\" text, a \"tasks\" list of texts and a "
        "\"cards\" list of objects with \"topic\", \"prompt\" and \"answer\" texts."};

    CoachFlow(GuardController &controller, BackendClient &backend, const AccountFlows &account, QObject *parent = nullptr);

    QString prompt() const { return m_prompt; }
    QString outputText() const { return m_outputText; }
    bool isRunning() const { return m_running; }
    void setPrompt(const QString &text);

    // What a suggestion added, from `sourceLabel`, in the interface language.
    QString summaryText(const QString &sourceLabel, const AIStudySuggestion &suggestion) const;

public slots:
    void generateAIPlanAndCards();
    void addLocalCoachPack();

signals:
    void promptChanged();
    void outputTextChanged();
    void runningChanged();

private:
    QCoro::Task<> askCoach(QString topic);
    // What the server's model is told of the student's progress.
    QString progressContext() const;
    // The prompt, or the current study topic when the prompt is blank.
    QString topic() const;
    void apply(const AIStudySuggestion &suggestion, const QString &sourceLabel);
    void setOutputText(const QString &text);
    void setRunning(bool running);

    GuardController &m_controller;
    BackendClient &m_backend;
    const AccountFlows &m_account;
    QString m_prompt;
    QString m_outputText;
    bool m_running = false;
};

} // namespace studymoat
