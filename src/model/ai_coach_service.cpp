#include "ai_coach_service.h"

#include "json_io.h"

#include <QJsonArray>
#include <QJsonObject>

namespace studymoat {

namespace {

std::optional<QString> stringAt(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<AICardSuggestion> decodeCard(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    std::optional<QString> topic = stringAt(object, "topic");
    std::optional<QString> prompt = stringAt(object, "prompt");
    std::optional<QString> answer = stringAt(object, "answer");
    if (!topic || !prompt || !answer)
        return std::nullopt;
    return AICardSuggestion{std::move(*topic), std::move(*prompt), std::move(*answer)};
}

} // namespace

std::optional<AIStudySuggestion> AIStudySuggestion::decode(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = parseStoredJson(json);
    if (!document || !document->isObject())
        return std::nullopt;
    return decode(document->object());
}

std::optional<AIStudySuggestion> AIStudySuggestion::decode(const QJsonObject &object)
{
    std::optional<QString> message = stringAt(object, "message");
    std::optional<QStringList> tasks = jsonStringList(object.value(QLatin1StringView("tasks")));
    std::optional<QList<AICardSuggestion>> cards = jsonArrayOf(object.value(QLatin1StringView("cards")), decodeCard);
    if (!message || !tasks || !cards)
        return std::nullopt;

    AIStudySuggestion suggestion;
    suggestion.message = std::move(*message);
    suggestion.tasks = std::move(*tasks);
    suggestion.cards = std::move(*cards);
    return suggestion;
}

QByteArray AIStudySuggestion::encode() const
{
    JsonWriter writer;
    writer.beginObject()
        .key(QLatin1StringView("message")).value(message)
        .key(QLatin1StringView("tasks")).value(tasks)
        .key(QLatin1StringView("cards")).beginArray();
    for (const AICardSuggestion &card : cards) {
        writer.beginObject()
            .key(QLatin1StringView("topic")).value(card.topic)
            .key(QLatin1StringView("prompt")).value(card.prompt)
            .key(QLatin1StringView("answer")).value(card.answer)
            .endObject();
    }
    writer.endArray().endObject();
    return writer.take();
}

AIStudySuggestion AIStudySuggestion::fallback(const QString &topic, AppLanguage language)
{
    const bool russian = language == AppLanguage::russian;
    QString t = topic.trimmed();
    if (t.isEmpty())
        t = russian ? QStringLiteral(u"тема экзамена") : QStringLiteral(u"your exam topic");

    AIStudySuggestion pack;
    const auto card = [&](const QString &prompt, const QString &answer) {
        pack.cards.append(AICardSuggestion{t, prompt, answer});
    };
    if (russian) {
        pack.message = QStringLiteral(u"Локальный тренер создал простой план по теме: ") + t
            + QStringLiteral(u". Войди в аккаунт, чтобы использовать серверный ИИ.");
        pack.tasks = {
            QStringLiteral(u"Открой основной источник теории по теме ") + t,
            QStringLiteral(u"Напиши краткий конспект ключевых определений на одну страницу"),
            QStringLiteral(u"Реши 5 лёгких задач без подсказок и ответов"),
            QStringLiteral(u"Разбери ошибки и запиши правильный метод решения"),
            QStringLiteral(u"Создай 5 карточек по слабым местам"),
        };
        card(QStringLiteral(u"Какое главное определение нужно знать по теме ") + t + u'?',
             QStringLiteral(u"запиши точное определение"));
        card(QStringLiteral(u"Какая самая частая ошибка в теме ") + t + u'?', QStringLiteral(u"опиши ошибку"));
        card(QStringLiteral(u"Какой первый шаг при решении задачи по теме ") + t + u'?',
             QStringLiteral(u"запиши первый шаг"));
        card(QStringLiteral(u"Какую формулу или правило нужно помнить для темы ") + t + u'?',
             QStringLiteral(u"запиши формулу или правило"));
        card(QStringLiteral(u"Как проверить ответ в теме ") + t + u'?', QStringLiteral(u"запиши способ проверки"));
    } else {
        pack.message = QStringLiteral("Local coach generated a simple plan for ") + t
            + QStringLiteral(". Sign in to use server AI suggestions.");
        pack.tasks = {
            QStringLiteral("Open the main theory source for ") + t,
            QStringLiteral("Write a one-page summary of the key definitions"),
            QStringLiteral("Solve 5 easy problems without looking at answers"),
            QStringLiteral("Review mistakes and write the corrected method"),
            QStringLiteral("Create 5 recall cards for weak points"),
        };
        card(QStringLiteral("What is the central definition in ") + t + u'?',
             QStringLiteral("write your exact definition here"));
        card(QStringLiteral("What is the most common mistake in ") + t + u'?', QStringLiteral("describe the mistake"));
        card(QStringLiteral("What is the first step when solving a ") + t + QStringLiteral(" problem?"),
             QStringLiteral("write the first step"));
        card(QStringLiteral("What formula or rule should you remember for ") + t + u'?',
             QStringLiteral("write the formula"));
        card(QStringLiteral("How do you check your answer in ") + t + u'?', QStringLiteral("write the check"));
    }
    return pack;
}

} // namespace studymoat
