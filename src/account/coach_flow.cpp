#include "coach_flow.h"

#include "account_flows.h"
#include "backend_client.h"
#include "guard_controller.h"

#include <QPointer>

namespace studymoat {

namespace {

// For texts inside coroutine bodies, where g++ 12 rejects QStringLiteral and braced initialiser
// lists ("array used as initializer").
QString latin1(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

CoachFlow::CoachFlow(GuardController &controller, BackendClient &backend, const AccountFlows &account, QObject *parent)
    : QObject(parent), m_controller(controller), m_backend(backend), m_account(account)
{
    m_outputText = L10n::t(u"ai_initial", controller.language());
    // The greeting follows the language; a running request's "thinking" line and a result stay.
    connect(controller.settings(), &SettingsState::languageChanged, this, [this] {
        if (!m_running)
            setOutputText(L10n::t(u"ai_initial", m_controller.language()));
    });
}

void CoachFlow::setPrompt(const QString &text) { assignAndAnnounce(this, m_prompt, text, &CoachFlow::promptChanged); }
void CoachFlow::setOutputText(const QString &text) { assignAndAnnounce(this, m_outputText, text, &CoachFlow::outputTextChanged); }
void CoachFlow::setRunning(bool running) { assignAndAnnounce(this, m_running, running, &CoachFlow::runningChanged); }

QString CoachFlow::topic() const
{
    return m_prompt.trimmed().isEmpty() ? m_controller.session()->currentStudyTopicText() : m_prompt;
}

QString CoachFlow::summaryText(const QString &sourceLabel, const AIStudySuggestion &suggestion) const
{
    const AppLanguage language = m_controller.language();
    return L10n::format(u"coach_added_summary", language,
                        {sourceLabel, suggestion.message, L10n::plural(u"coach_task_count", language, suggestion.tasks.size()),
                         L10n::plural(u"coach_card_count", language, suggestion.cards.size())});
}

QString CoachFlow::progressContext() const
{
    // The coach knows how the student stands, and how many cards wait for an answer today.
    return m_controller.progress()->progressSummaryText() + u' '
        + L10n::format(u"coach_due_context", m_controller.language(), {QString::number(m_controller.cards()->dueTodayCount())});
}

void CoachFlow::apply(const AIStudySuggestion &suggestion, const QString &sourceLabel)
{
    m_controller.applyAISuggestion(suggestion, sourceLabel);
    setOutputText(summaryText(sourceLabel, suggestion));
}

void CoachFlow::generateAIPlanAndCards()
{
    if (m_running)
        return;
    setRunning(true);
    setOutputText(L10n::t(u"ai_thinking", m_controller.language()));
    askCoach(topic());
}

QCoro::Task<> CoachFlow::askCoach(QString topic)
{
    if (m_account.accessMode() != AccountFlows::AccessMode::account) {
        const AppLanguage language = m_controller.language();
        apply(AIStudySuggestion::fallback(topic, language), L10n::t(u"local_coach_source", language));
        setRunning(false);
        co_return;
    }

    QPointer<GuardController> controller(&m_controller);
    QPointer<CoachFlow> self(this);
    QJsonObject body;
    body.insert(latin1("topic"), topic);
    body.insert(latin1("language"), rawValue(m_controller.language()));
    body.insert(latin1("progress"), progressContext());
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/ai/suggestions"), body);
    if (!controller || !self)
        co_return;

    const AppLanguage language = m_controller.language();
    QString failure;
    if (reply.succeeded()) {
        const std::optional<AIStudySuggestion> suggestion = AIStudySuggestion::decode(reply.value());
        if (suggestion) {
            apply(*suggestion, L10n::t(u"ai_source", language));
            setRunning(false);
            co_return;
        }
        failure = QString(notASuggestionMessage);
    } else {
        failure = reply.failure().message;
    }

    // The student is never left empty-handed: the local pack stands in, with the cause below it.
    apply(AIStudySuggestion::fallback(topic, language), L10n::t(u"local_coach_fallback_source", language));
    setOutputText(m_outputText + u'\n' + u'\n' + L10n::withMessage(u"api_note", language, failure));
    setRunning(false);
}

void CoachFlow::addLocalCoachPack()
{
    const AppLanguage language = m_controller.language();
    apply(AIStudySuggestion::fallback(topic(), language), L10n::t(u"local_coach_source", language));
}

} // namespace studymoat
