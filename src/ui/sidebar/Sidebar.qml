import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The brand, the mode, the language, the product sections and the account and session cards. Beside
// the workspace it is one column; in a narrow window it sits above the workspace and its sections
// and cards flow across the width.
ColumnLayout {
    id: sidebar
    required property GuardController controller
    required property AccountFlows account
    required property var sections
    required property string selectedSection
    property bool compact: false
    // A narrow window shows the account card at the end of the page and, on Focus, whose timer is the
    // same, no session card: the section's own start comes within the first screen.
    property bool showsAccount: true
    property bool showsSession: true
    onCompactChanged: Qt.callLater(sectionList.decide)
    signal sectionChosen(string section)

    // The keyboard on the selected section's entry.
    function focusSelected() {
        for (let i = 0; i < sectionList.children.length; ++i) {
            const entry = sectionList.children[i]
            if (entry.section === selectedSection) {
                entry.forceActiveFocus(Qt.OtherFocusReason)
                return
            }
        }
    }

    spacing: compact ? 14 : 22

    AdaptiveRow {
        id: header
        columnSpacing: 16
        rowSpacing: 12
        // Beside the workspace the three stand one under another; above it they share one row, or
        // the brand and the mode share one above the languages.
        readonly property bool pairFits: brand.implicitWidth + columnSpacing + modePill.implicitWidth <= width
        columns: !sidebar.compact ? 1 : (!stacked ? 3 : (pairFits ? 2 : 1))
        RowLayout {
            id: brand
            spacing: 10
            Item {
                Layout.preferredWidth: 46
                Layout.preferredHeight: 46
                SoftShadow { color: Theme.alpha(Theme.neonPurple, 0.45); radius: 18; cornerRadius: 18 }
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: Theme.alpha(Theme.neonPurple, 0.18)
                    border.width: 1
                    border.color: Theme.alpha(Theme.neonPurple, 0.42)
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "heart.text.square.fill"
                    size: 19
                    bold: true
                    color: Theme.neonGreen
                }
            }
            ColumnLayout {
                spacing: 1
                Text { text: "Studymoat"; color: Theme.textPrimary; font.pixelSize: Theme.title2; font.bold: true }
                Text { text: Texts.focus_blocker; color: Theme.textSecondary; font.pixelSize: Theme.caption }
            }
        }
        ModePill { id: modePill; controller: sidebar.controller }
        LanguageSwitch {
            controller: sidebar.controller
            Layout.fillWidth: !sidebar.compact
        }
    }

    // The sections: a list beside the workspace, a wrapping row above it.
    GridLayout {
        id: sectionList
        objectName: "sectionList"
        // Equal columns of the widest label's width when they sit above the workspace.
        readonly property real widest: {
            let widest = 0
            for (let i = 0; i < children.length; ++i)
                widest = Math.max(widest, children[i].implicitWidth || 0)
            return widest
        }
        // Decided after the layout pass that changed the width (see AdaptiveRow).
        function decide() {
            columns = sidebar.compact ? Math.max(1, Math.floor((width + columnSpacing) / (widest + columnSpacing))) : 1
        }
        onWidthChanged: Qt.callLater(decide)
        onWidestChanged: Qt.callLater(decide)
        Component.onCompleted: decide()
        columnSpacing: 6
        rowSpacing: 6
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Accessible.role: Accessible.Grouping
        Accessible.name: Texts.sections
        Repeater {
            model: sidebar.sections
            delegate: SidebarButton {
                required property var modelData
                section: modelData.section
                symbol: modelData.icon
                title: Texts[modelData.titleKey]
                isSelected: sidebar.selectedSection === modelData.section
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: sidebar.sectionChosen(modelData.section)
            }
        }
    }

    Item {
        visible: !sidebar.compact
        Layout.fillHeight: true
    }
    GridLayout {
        visible: sidebar.showsAccount || sidebar.showsSession
        columns: sidebar.compact && sidebar.width >= 560 && sidebar.showsAccount && sidebar.showsSession ? 2 : 1
        columnSpacing: 12
        rowSpacing: 12
        Layout.fillWidth: true
        AccountStatus {
            visible: sidebar.showsAccount
            controller: sidebar.controller
            account: sidebar.account
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
        }
        SidebarStatus {
            objectName: "sidebarSession"
            visible: sidebar.showsSession
            controller: sidebar.controller
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
        }
    }
}
