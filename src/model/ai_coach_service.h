#pragma once

#include "localization.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace studymoat {

// A recall card the coach suggests; the topic may be empty (the coach then files it under the
// current study topic).
struct AICardSuggestion
{
    Q_GADGET
    Q_PROPERTY(QString topic MEMBER topic)
    Q_PROPERTY(QString prompt MEMBER prompt)
    Q_PROPERTY(QString answer MEMBER answer)

public:
    QString topic;
    QString prompt;
    QString answer; // alternatives may be separated by "|"

    friend bool operator==(const AICardSuggestion &, const AICardSuggestion &) = default;
};

// What the coach proposes for a topic: a note, plan task titles and recall cards, in the order they
// should appear. The body of the server's suggestion reply, or the local pack.
struct AIStudySuggestion
{
    Q_GADGET
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QStringList tasks MEMBER tasks)
    Q_PROPERTY(QList<AICardSuggestion> cards MEMBER cards)

public:
    QString message;
    QStringList tasks;
    QList<AICardSuggestion> cards;

    // Every key is required with its exact JSON type (null included fails), other keys are ignored;
    // one bad card or task makes the whole reply unusable.
    static std::optional<AIStudySuggestion> decode(const QByteArray &json);
    // The same for an object already parsed (a backend reply).
    static std::optional<AIStudySuggestion> decode(const QJsonObject &object);
    QByteArray encode() const;

    // The local coach pack: five tasks and five cards written around the trimmed topic, or around a
    // stand-in when it is blank.
    static AIStudySuggestion fallback(const QString &topic, AppLanguage language);

    friend bool operator==(const AIStudySuggestion &, const AIStudySuggestion &) = default;
};

} // namespace studymoat
