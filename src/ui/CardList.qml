import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// Every card of the bank, newest first, whatever the current topic; the empty state while there is none.
ColumnLayout {
    id: list
    required property GuardController controller

    spacing: 8
    Layout.fillWidth: true

    StudyCardListModel { id: cardModel; controller: list.controller }

    EmptyState {
        objectName: "cardsEmptyState"
        visible: cardModel.count === 0
        icon: "rectangle.stack"
        title: L10n.t("no_cards_yet", list.controller.language)
        message: L10n.t("no_cards_message", list.controller.language)
    }
    Repeater {
        objectName: "cardRepeater"
        model: cardModel
        delegate: StudyCardRow {
            language: list.controller.language
            onDeleteRequested: list.controller.deleteStudyCard(cardId)
        }
    }
}
