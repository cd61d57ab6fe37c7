#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What the server asks the model for the AI coach and what it accepts back.
namespace studymoat::server::coach {

inline constexpr int suggestedTasks = 5;
inline constexpr int suggestedCards = 5;
// The longest texts taken from the app; the body limit alone would still allow costly prompts.
inline constexpr qsizetype maximumTopicLength = 1000;
inline constexpr qsizetype maximumProgressLength = 4000;

// "English" for "en", "Russian" for "ru", nothing for any other code.
std::optional<QString> languageName(const QString &code);

// An OpenAI-style chat-completions request asking for one JSON object with the suggestion.
QByteArray chatRequestBody(const QString &model, const QString &topic, const QString &language, const QString &progress);

// The suggestion in the model's reply, as the app reads it: {"message", "tasks", "cards"}, every
// text trimmed, nothing else. Nothing unless the reply holds exactly that shape: a message, 1 to 10
// task texts and 1 to 10 cards with a topic text and non-blank prompt and answer texts.
std::optional<QJsonObject> suggestionFromChatReply(const QByteArray &reply);
std::optional<QJsonObject> suggestionFromContent(const QString &content);

} // namespace studymoat::server::coach
