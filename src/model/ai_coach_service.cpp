#include "ai_coach_service.h"

#include "json_io.h"
#include "stored_values.h"

#include <QJsonArray>
#include <QJsonObject>

namespace studymoat {

namespace {

std::optional<QString> stringAt(const QJsonObject &object, const char *key)
{
    return requiredJsonString(object.value(QLatin1StringView(key)));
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
    QString t = topic.trimmed();
    if (t.isEmpty())
        t = L10n::t(u"coach_pack_default_topic", language);

    AIStudySuggestion pack;
    pack.message = L10n::format(u"coach_pack_message", language, {t});
    for (const char16_t *task : {u"coach_pack_task_1", u"coach_pack_task_2", u"coach_pack_task_3", u"coach_pack_task_4",
                                 u"coach_pack_task_5"})
        pack.tasks.append(L10n::format(task, language, {t}));
    const struct
    {
        const char16_t *prompt;
        const char16_t *answer;
    } cards[] = {
        {u"coach_pack_card_1_prompt", u"coach_pack_card_1_answer"}, {u"coach_pack_card_2_prompt", u"coach_pack_card_2_answer"},
        {u"coach_pack_card_3_prompt", u"coach_pack_card_3_answer"}, {u"coach_pack_card_4_prompt", u"coach_pack_card_4_answer"},
        {u"coach_pack_card_5_prompt", u"coach_pack_card_5_answer"},
    };
    for (const auto &card : cards)
        pack.cards.append(AICardSuggestion{t, L10n::format(card.prompt, language, {t}), L10n::t(card.answer, language)});
    return pack;
}

} // namespace studymoat
