import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Every card of the bank, newest first, whatever the current topic; the empty state while there is none.
ColumnLayout {
    id: list
    required property GuardController controller

    spacing: 8
    Layout.fillWidth: true

    readonly property StudyCardListModel cardModel: controller.cards.model

    EmptyState {
        objectName: "cardsEmptyState"
        visible: list.cardModel.count === 0
        icon: "rectangle.stack"
        title: Texts.no_cards_yet
        message: Texts.no_cards_message
    }
    // A bank may hold thousands of cards: a long one scrolls inside the panel, so only the rows in
    // sight are built.
    ListView {
        id: cardView
        objectName: "cardRepeater"
        visible: count > 0
        model: list.cardModel
        spacing: 8
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 640)
        ScrollBar.vertical: ScrollBar { policy: cardView.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
        delegate: StudyCardRow {
            width: ListView.view.width
            onDeleteRequested: list.controller.cards.deleteStudyCard(cardId)
        }
    }
}
