#include "study_task.h"

#include "json_io.h"
#include "stored_values.h"

#include <QJsonArray>
#include <QJsonObject>

namespace studymoat {

QString StudyTask::idText() const { return storedUuidText(id); }

QString StudyTask::completedSessionIDText() const
{
    return completedSessionID ? storedUuidText(*completedSessionID) : QString();
}

QString StudyTask::sourceCardIDText() const { return sourceCardID ? storedUuidText(*sourceCardID) : QString(); }

QList<StudyTask> completedStudyTasks(const QList<StudyTask> &tasks)
{
    QList<StudyTask> completed;
    for (const StudyTask &task : tasks) {
        if (task.isCompleted())
            completed.append(task);
    }
    return completed;
}

namespace {

std::optional<StudyTask> decodeTask(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QUuid> id = requiredJsonUuid(object.value(QLatin1StringView("id")));
    std::optional<QString> title = requiredJsonString(object.value(QLatin1StringView("title")));
    const std::optional<QDateTime> createdAt = requiredJsonInstant(object.value(QLatin1StringView("createdAt")));
    const std::optional<std::optional<QDateTime>> completedAt =
        optionalJsonInstant(object.value(QLatin1StringView("completedAt")));
    const std::optional<std::optional<QUuid>> completedSessionID =
        optionalJsonUuid(object.value(QLatin1StringView("completedSessionID")));
    const std::optional<std::optional<QUuid>> sourceCardID =
        optionalJsonUuid(object.value(QLatin1StringView("sourceCardID")));
    if (!id || !title || !createdAt || !completedAt || !completedSessionID || !sourceCardID)
        return std::nullopt;

    StudyTask task;
    task.id = *id;
    task.title = std::move(*title);
    task.createdAt = *createdAt;
    task.completedAt = *completedAt;
    task.completedSessionID = *completedSessionID;
    task.sourceCardID = *sourceCardID;
    return task;
}

} // namespace

std::optional<QList<StudyTask>> decodeStudyTasks(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = parseStoredJson(json);
    if (!document || !document->isArray())
        return std::nullopt;
    return jsonArrayOf(QJsonValue(document->array()), decodeTask);
}

QByteArray encodeStudyTasks(const QList<StudyTask> &tasks)
{
    JsonWriter writer;
    writer.reserve(tasks.size() * 160);
    writer.beginArray();
    for (const StudyTask &task : tasks) {
        writer.beginObject()
            .key(QLatin1StringView("id")).value(storedUuidText(task.id))
            .key(QLatin1StringView("title")).value(task.title)
            .key(QLatin1StringView("createdAt")).value(storedInstantText(task.createdAt));
        if (task.completedAt)
            writer.key(QLatin1StringView("completedAt")).value(storedInstantText(*task.completedAt));
        if (task.completedSessionID)
            writer.key(QLatin1StringView("completedSessionID")).value(storedUuidText(*task.completedSessionID));
        if (task.sourceCardID)
            writer.key(QLatin1StringView("sourceCardID")).value(storedUuidText(*task.sourceCardID));
        writer.endObject();
    }
    writer.endArray();
    return writer.take();
}

std::optional<StudyTask> StudyTask::create(const QString &title, const QDateTime &now)
{
    StudyTask task;
    task.title = title.trimmed();
    if (task.title.isEmpty())
        return std::nullopt;
    task.id = QUuid::createUuid();
    task.createdAt = now;
    return task;
}

} // namespace studymoat
