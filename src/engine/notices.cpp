#include "notices.h"

namespace studymoat {

Notices::Notices(QObject *parent) : QAbstractListModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &Notices::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &Notices::countChanged);
}

void Notices::add(Kind kind, const QString &fileName, const QString &detail)
{
    for (int row = 0; row < count(); ++row) {
        Notice &notice = m_notices[row];
        const bool keptNow = kind == Kind::keptAside && notice.kind == Kind::unreadable;
        if ((notice.kind != kind && !keptNow) || notice.fileName != fileName)
            continue;
        if (notice.kind != kind || notice.detail != detail) {
            notice.kind = kind;
            notice.detail = detail;
            emit dataChanged(index(row), index(row), {TextRole, KindRole});
        }
        return;
    }
    beginInsertRows({}, 0, 0);
    m_notices.prepend({kind, fileName, detail});
    endInsertRows();
}

void Notices::dismiss(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_notices.removeAt(row);
    endRemoveRows();
}

void Notices::setLanguage(AppLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {TextRole});
}

QString Notices::text(int row) const
{
    const Notice &notice = m_notices.at(row);
    const QStringView key = notice.kind == Kind::keptAside ? u"notice_kept_aside"
        : notice.kind == Kind::unreadable                   ? u"notice_unreadable"
                                                            : u"notice_save_failed";
    return L10n::format(key, m_language, {notice.fileName, notice.detail});
}

int Notices::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant Notices::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case TextRole: return text(index.row());
    case KindRole: return QVariant::fromValue(m_notices.at(index.row()).kind);
    case FileNameRole: return m_notices.at(index.row()).fileName;
    }
    return {};
}

QHash<int, QByteArray> Notices::roleNames() const
{
    return {{TextRole, "text"}, {KindRole, "kind"}, {FileNameRole, "fileName"}};
}

} // namespace studymoat
