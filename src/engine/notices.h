#pragma once

#include "localization.h"

#include <QAbstractListModel>

namespace studymoat {

// What went wrong with the stored files, shown at the top of the window until the user dismisses
// it: a file that could not be read (and, once a save replaces it, was kept aside), a save that
// failed. The same trouble with the same file is one notice, however often it happens; keeping an
// unreadable file aside turns its notice into the one that says where it went.
class Notices : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Kind { keptAside, saveFailed, unreadable };
    Q_ENUM(Kind)
    enum Role { TextRole = Qt::UserRole + 1, KindRole, FileNameRole };

    explicit Notices(QObject *parent = nullptr);

    // `detail` is the name the file was kept as, or the system's description of the failure; an
    // unreadable file still in its place has none.
    void add(Kind kind, const QString &fileName, const QString &detail);
    Q_INVOKABLE void dismiss(int row);
    void setLanguage(AppLanguage language);
    int count() const { return int(m_notices.size()); }
    QString text(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Notice
    {
        Kind kind;
        QString fileName;
        QString detail;
    };
    QList<Notice> m_notices;
    AppLanguage m_language = AppLanguage::english;
};

} // namespace studymoat
