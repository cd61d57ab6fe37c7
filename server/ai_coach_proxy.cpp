#include "ai_coach_proxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace studymoat::server::coach {

namespace {

constexpr qsizetype maximumItems = 10;
constexpr qsizetype maximumTextLength = 1000;

// The value of `key` as a trimmed text of at most maximumTextLength characters, blank allowed or not.
std::optional<QString> textField(const QJsonObject &object, QLatin1StringView key, bool mayBeBlank)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if ((text.isEmpty() && !mayBeBlank) || text.size() > maximumTextLength)
        return std::nullopt;
    return text;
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
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(withoutCodeFence(content).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const std::optional<QString> message = textField(object, QLatin1StringView("message"), false);
    const QJsonValue tasksValue = object.value(QLatin1StringView("tasks"));
    const QJsonValue cardsValue = object.value(QLatin1StringView("cards"));
    if (!message || !tasksValue.isArray() || !cardsValue.isArray())
        return std::nullopt;
    const QJsonArray tasksIn = tasksValue.toArray();
    const QJsonArray cardsIn = cardsValue.toArray();
    if (tasksIn.isEmpty() || tasksIn.size() > maximumItems || cardsIn.isEmpty() || cardsIn.size() > maximumItems)
        return std::nullopt;

    QJsonArray tasks;
    for (const QJsonValue &task : tasksIn) {
        const QString text = task.toString().trimmed();
        if (!task.isString() || text.isEmpty() || text.size() > maximumTextLength)
            return std::nullopt;
        tasks.append(text);
    }
    QJsonArray cards;
    for (const QJsonValue &cardValue : cardsIn) {
        if (!cardValue.isObject())
            return std::nullopt;
        const QJsonObject card = cardValue.toObject();
        const std::optional<QString> topic = textField(card, QLatin1StringView("topic"), true);
        const std::optional<QString> prompt = textField(card, QLatin1StringView("prompt"), false);
        const std::optional<QString> answer = textField(card, QLatin1StringView("answer"), false);
        if (!topic || !prompt || !answer)
            return std::nullopt;
        QJsonObject clean;
        clean.insert(QLatin1StringView("topic"), *topic);
        clean.insert(QLatin1StringView("prompt"), *prompt);
        clean.insert(QLatin1StringView("answer"), *answer);
        cards.append(clean);
    }

    QJsonObject suggestion;
    suggestion.insert(QLatin1StringView("message"), *message);
    suggestion.insert(QLatin1StringView("tasks"), tasks);
    suggestion.insert(QLatin1StringView("cards"), cards);
    return suggestion;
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
