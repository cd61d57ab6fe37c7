#include "ai_coach_proxy.h"

#include "ai_coach_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace studymoat::server::coach {

namespace {

constexpr qsizetype maximumItems = 10;
constexpr qsizetype maximumTextLength = 1000;

// Trims `text` in place; false when it is blank (unless that is allowed) or longer than the limit.
bool trimWithinLimit(QString &text, bool mayBeBlank)
{
    text = text.trimmed();
    return (mayBeBlank || !text.isEmpty()) && text.size() <= maximumTextLength;
}

// The app's record takes any texts; what the server passes on must also be usable: trimmed, not blank
// (a card's topic may be), not too long, and a few items of each list.
bool makeUsable(AIStudySuggestion &suggestion)
{
    if (!trimWithinLimit(suggestion.message, false) || suggestion.tasks.isEmpty() || suggestion.tasks.size() > maximumItems
        || suggestion.cards.isEmpty() || suggestion.cards.size() > maximumItems)
        return false;
    for (QString &task : suggestion.tasks)
        if (!trimWithinLimit(task, false))
            return false;
    for (AICardSuggestion &card : suggestion.cards)
        if (!trimWithinLimit(card.topic, true) || !trimWithinLimit(card.prompt, false) || !trimWithinLimit(card.answer, false))
            return false;
    return true;
}

// Models asked for bare JSON still wrap it in a Markdown code fence now and then.
QString withoutCodeFence(QString content)
{
    content = content.trimmed();
    if (!content.startsWith(QLatin1StringView("```")) || !content.endsWith(QLatin1StringView("```")) || content.size() < 6)
        return content;
    content = content.mid(3, content.size() - 6);
    if (content.startsWith(QLatin1StringView("json"), Qt::CaseInsensitive))
        content = content.mid(4);
    return content.trimmed();
}

} // namespace

std::optional<QString> languageName(const QString &code)
{
    if (code == u"en")
        return QStringLiteral("English");
    if (code == u"ru")
        return QStringLiteral("Russian");
    return std::nullopt;
}

QByteArray chatRequestBody(const QString &model, const QString &topic, const QString &language, const QString &progress)
{
    const QString languageText = languageName(language).value_or(QStringLiteral("English"));
    const QString instructions = QStringLiteral(
        "You are the study coach of a focus app for students. Reply with one JSON object and nothing else. "
        "It has exactly three keys: \"message\", a short encouraging note of one or two sentences; \"tasks\", "
        "an array of exactly %1 short, concrete study tasks as plain texts; \"cards\", an array of exactly %2 "
        "recall cards, each an object with the text keys \"topic\" (a few words), \"prompt\" (a question) and "
        "\"answer\" (a short answer; when several answers are right, separate them with \"|\"). "
        "Write every text in %3.").arg(suggestedTasks).arg(suggestedCards).arg(languageText);
    const QString trimmedTopic = topic.trimmed();
    const QString request = QStringLiteral("Study topic: %1\nProgress so far: %2\n"
                                           "Plan the next study steps for this topic, taking the progress into account.")
                                .arg(trimmedTopic.isEmpty() ? QStringLiteral("(none given: general exam preparation)") : trimmedTopic,
                                     progress.trimmed().isEmpty() ? QStringLiteral("(none)") : progress.trimmed());

    QJsonObject system;
    system.insert(QLatin1StringView("role"), QStringLiteral("system"));
    system.insert(QLatin1StringView("content"), instructions);
    QJsonObject user;
    user.insert(QLatin1StringView("role"), QStringLiteral("user"));
    user.insert(QLatin1StringView("content"), request);
    QJsonObject format;
    format.insert(QLatin1StringView("type"), QStringLiteral("json_object"));
    QJsonObject body;
    body.insert(QLatin1StringView("model"), model);
    body.insert(QLatin1StringView("messages"), QJsonArray{system, user});
    body.insert(QLatin1StringView("response_format"), format);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> suggestionFromContent(const QString &content)
{
    // The model's reply must be the very record the app decodes.
    std::optional<AIStudySuggestion> suggestion = AIStudySuggestion::decode(withoutCodeFence(content).toUtf8());
    if (!suggestion || !makeUsable(*suggestion))
        return std::nullopt;
    QJsonArray cards;
    for (const AICardSuggestion &card : std::as_const(suggestion->cards))
        cards.append(QJsonObject{{QLatin1StringView("topic"), card.topic},
                                 {QLatin1StringView("prompt"), card.prompt},
                                 {QLatin1StringView("answer"), card.answer}});
    return QJsonObject{{QLatin1StringView("message"), suggestion->message},
                       {QLatin1StringView("tasks"), QJsonArray::fromStringList(suggestion->tasks)},
                       {QLatin1StringView("cards"), cards}};
}

std::optional<QJsonObject> suggestionFromChatReply(const QByteArray &reply)
{
    const QJsonValue choices = QJsonDocument::fromJson(reply).object().value(QLatin1StringView("choices"));
    const QJsonValue content =
        choices.toArray().at(0).toObject().value(QLatin1StringView("message")).toObject().value(QLatin1StringView("content"));
    if (!choices.isArray() || !content.isString())
        return std::nullopt;
    return suggestionFromContent(content.toString());
}

} // namespace studymoat::server::coach
