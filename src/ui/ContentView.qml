import QtQuick
import QtQuick.Window
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The root view: the sign-in screen until an access mode is chosen, then the sidebar with the
// sections beside the main area with its command bar and the selected workspace.
Item {
    id: root
    required property GuardController controller
    required property AccountFlows account
    property string selectedSection: "focus"
    // The desktop's start-at-login setting, for Settings; none in the interface tests.
    property QtObject startAtLogin: null
    // True while the window makes its first picture: the focus section waits with what lies below it.
    property bool firstFramePending: false
    readonly property bool signedIn: account.accessMode !== AccountFlows.AccessMode.none

    // The product sections in sidebar order.
    readonly property var sections: [
        { section: "focus", titleKey: "focus_title", subtitleKey: "focus_subtitle", icon: "scope" },
        { section: "progress", titleKey: "progress_title", subtitleKey: "progress_subtitle", icon: "figure.run.circle" },
        { section: "coach", titleKey: "ai_coach", subtitleKey: "coach_subtitle", icon: "sparkles" },
        { section: "cards", titleKey: "cards_title", subtitleKey: "cards_subtitle", icon: "rectangle.stack" },
        { section: "plan", titleKey: "plan_title", subtitleKey: "plan_subtitle", icon: "checklist" },
        { section: "rules", titleKey: "rules_title", subtitleKey: "rules_subtitle", icon: "slider.horizontal.3" },
        { section: "activity", titleKey: "activity_title", subtitleKey: "activity_subtitle", icon: "waveform.path.ecg" }
    ]
    readonly property var currentSection: sections.find(s => s.section === selectedSection) || sections[0]

    implicitWidth: 1240
    implicitHeight: 820

    // A view the window has not sized yet (its width is 0 while the window is being built) is not
    // taken for narrow: the sidebar is then built once, for the width it is about to get, and not
    // first for a narrow window and again for the wide one a moment later.
    readonly property bool narrow: width > 0 && width < Theme.narrowWidth

    // The keyboard focus ring takes the colour of the current mode.
    Binding { target: Theme; property: "focusColor"; value: Theme.opaque(Theme.modeColor(root.controller.session.mode)) }

    // Whatever takes keyboard focus is scrolled into sight, in every scrolling area around it.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.reveal(root.Window.window.activeFocusItem) }
    }
    function reveal(item) {
        if (!item || !item.visible)
            return
        // A live part's frame lies on the live layer: its placeholder is the way up to the areas.
        for (let p = item.parent; p; p = p.standsFor ? p.standsFor.parent : p.parent) {
            if (p instanceof Flickable && p.interactive !== undefined)
                revealIn(p, item)
        }
    }
    function revealIn(flickable, item) {
        const margin = 24
        const r = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        const top = Math.max(0, r.y - margin)
        const bottom = r.y + r.height + margin
        const maxY = Math.max(0, flickable.contentHeight - flickable.height)
        if (top < flickable.contentY || r.height + 2 * margin > flickable.height)
            flickable.contentY = Math.min(top, maxY)
        else if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(bottom - flickable.height, maxY)
    }

    // Each section opens at its top.
    onSelectedSectionChanged: {
        mainArea.contentItem.contentY = 0
        openViews()
    }
    onSignedInChanged: openViews()
    Component.onCompleted: openViews()

    // The sign-in screen and the workspaces other than the focus section are files opened when they
    // are first shown, each with its properties: the start compiles none of their types. The focus
    // section, the first screen after sign-in, is the component at the end.
    readonly property var workspaceFiles: ({
        progress: "progress/ProgressWorkspace.qml", coach: "coach/CoachWorkspace.qml", cards: "cards/CardsWorkspace.qml",
        plan: "plan/PlanWorkspace.qml", rules: "settings/RulesWorkspace.qml", activity: "activity/ActivityWorkspace.qml"
    })
    function workspaceProperties(section) {
        switch (section) {
        case "coach": return { controller: controller, account: account }
        case "rules": return { controller: controller, saveReport: sharedSaveReport, startAtLogin: startAtLogin }
        default: return { controller: controller }
        }
    }
    function openViews() {
        if (signedIn) {
            gate.source = ""
            const file = workspaceFiles[selectedSection]
            if (file)
                workspace.setSource(file, workspaceProperties(selectedSection))
            else
                workspace.sourceComponent = focusPage
        } else {
            // Nothing of a workspace is kept behind the sign-in screen.
            workspace.source = ""
            workspace.sourceComponent = null
            gate.setSource("signin/AccessGate.qml", { controller: controller, account: account })
        }
    }

    // Everything the window shows is drawn once into one picture, kept and drawn again only when
    // something in it changes (a hover, a scroll, a new text); a frame otherwise costs that one
    // picture. What changes every second (the running clock and its progress, the idle time) is
    // declared as a LivePart and drawn above the picture, on the live layer, so it does not make
    // the whole window be drawn again.
    readonly property Item liveLayer: live
    Item {
        id: still
        anchors.fill: parent
        // The picture pays while something on it changes every second: a session, a break or a
        // lock counting, or the idle time of the activity section. In Ready on the other sections
        // nothing does, and the picture's memory (a colour and a depth buffer of the window's size)
        // is given back. The window's first picture is drawn directly, which makes it sooner.
        // Qt Quick's software renderer draws only what changed anyway, and has no programs to
        // draw a layer with: there everything is drawn directly.
        layer.enabled: !root.firstFramePending && root.GraphicsInfo.api !== GraphicsInfo.Software
                       && (root.controller.session.mode !== SessionState.Mode.ready || root.selectedSection === "activity")
        // The picture is opaque (the window's colour under the backdrop, before the backdrop is
        // first painted too), so it is drawn as it is, with nothing blended under it.
        layer.effect: ShaderEffect { blending: false }
        Rectangle { anchors.fill: parent; color: Theme.bgBottom; antialiasing: true }
        AppBackground { anchors.fill: parent }

        // The sign-in screen scrolls when the window is smaller than it.
        Flickable {
            id: gateArea
            objectName: "gateArea"
            visible: !root.signedIn
            anchors.fill: parent
            anchors.topMargin: noticeBar.room
            contentWidth: width
            contentHeight: gateFrame.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: gateArea.contentHeight > gateArea.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            Item {
                id: gateFrame
                width: gateArea.width
                height: Math.max(gateArea.height, (gate.item ? gate.item.implicitHeight : 0) + 2 * gate.margin)
                Loader {
                    id: gate
                    objectName: "accessGateLoader"
                    readonly property int margin: root.narrow ? 18 : 34
                    active: !root.signedIn
                    anchors.fill: parent
                    anchors.margins: margin
                }
            }
        }

        Component {
            id: sidebarComponent
            Sidebar {
                controller: root.controller
                account: root.account
                sections: root.sections
                selectedSection: root.selectedSection
                compact: root.narrow
                onSectionChosen: section => root.selectedSection = section
            }
        }

        RowLayout {
            id: workingLayout
            objectName: "workingLayout"
            visible: root.signedIn
            anchors.fill: parent
            anchors.topMargin: noticeBar.room
            spacing: 0

            // Sidebar beside the workspace; it scrolls on its own when the window is short.
            Item {
                visible: !root.narrow
                Layout.preferredWidth: 276
                Layout.fillHeight: true
                Rectangle { anchors.fill: parent; color: Theme.material; antialiasing: true }
                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    antialiasing: true
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 0.5; color: Theme.alpha(Theme.neonPurple, 0.25) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                }
                Flickable {
                    id: sideArea
                    objectName: "sidebarArea"
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: sideColumn.height + 44
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    ScrollBar.vertical: ScrollBar { policy: sideArea.contentHeight > sideArea.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
                    Loader {
                        id: sideColumn
                        active: !root.narrow
                        x: 22
                        y: 22
                        width: sideArea.width - 44
                        // The sidebar's own height: its natural one, or the whole column when that is taller.
                        height: Math.max(item ? item.implicitHeight : 0, sideArea.height - 44)
                        sourceComponent: sidebarComponent
                    }
                }
            }

            Rectangle {
                visible: !root.narrow
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                antialiasing: true
                color: Theme.alpha(Theme.glassStroke, 0.45)
            }

            // Main area.
            ScrollView {
                id: mainArea
                objectName: "mainArea"
                readonly property int edge: root.narrow ? 16 : 30
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                // The padding stays below the last block too, so glows and shadows are not cut off.
                contentHeight: mainColumn.implicitHeight + 2 * edge
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                ColumnLayout {
                    id: mainColumn
                    width: mainArea.availableWidth - 2 * mainArea.edge
                    x: mainArea.edge
                    y: mainArea.edge
                    spacing: root.narrow ? 18 : 26

                    Loader {
                        objectName: "compactSidebarLoader"
                        active: root.narrow
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: sidebarComponent
                    }

                    // Command bar: the buttons go under the title when they do not fit beside it.
                    GridLayout {
                        id: commandBar
                        property bool stacked: false
                        // Decided after the layout pass that changed the width (see AdaptiveRow).
                        readonly property real needed: titleColumn.implicitWidth + commandButtons.naturalWidth + 40
                        function decide() { stacked = width < needed }
                        onWidthChanged: Qt.callLater(decide)
                        onNeededChanged: Qt.callLater(decide)
                        Component.onCompleted: decide()
                        columns: stacked ? 1 : 2
                        columnSpacing: 10
                        rowSpacing: 12
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        ColumnLayout {
                            id: titleColumn
                            spacing: 4
                            Layout.fillWidth: true
                            Text {
                                objectName: "sectionTitle"
                                text: Texts[root.currentSection.titleKey]
                                color: Theme.textPrimary
                                font.pixelSize: root.narrow ? 28 : 36
                                font.bold: true
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Text {
                                objectName: "sectionSubtitle"
                                text: Texts[root.currentSection.subtitleKey]
                                color: Theme.textSecondary
                                font.pixelSize: Theme.body
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                // Long subtitles wrap instead of pushing the buttons off the bar.
                                Layout.preferredWidth: 360
                            }
                        }
                        AdaptiveRow {
                            id: commandButtons
                            Layout.fillWidth: parent.stacked
                            Layout.preferredWidth: naturalWidth
                            Layout.alignment: Qt.AlignTop | Qt.AlignRight
                            GlassButton {
                                id: commandSave
                                objectName: "commandSaveSettings"
                                visible: root.selectedSection === "rules"
                                text: Texts.save_settings
                                symbol: "checkmark.circle"
                                onClicked: sharedSaveReport.save()
                            }
                            GlassButton {
                                id: commandLock
                                objectName: "commandManualLock"
                                text: Texts.manual_lock
                                symbol: "lock.fill"
                                onClicked: root.controller.session.lockNow()
                            }
                            GlassButton {
                                id: commandStop
                                objectName: "commandStopGuard"
                                text: Texts.stop_guard
                                symbol: "power"
                                onClicked: root.controller.session.stopGuard()
                            }
                        }
                        SaveFeedback {
                            objectName: "commandSaveFeedback"
                            report: sharedSaveReport
                            visible: root.selectedSection === "rules" && shown
                            Layout.columnSpan: parent.columns
                            Layout.alignment: Qt.AlignRight
                            Layout.fillWidth: parent.stacked
                        }
                    }

                    Loader {
                        id: workspace
                        objectName: "workspaceLoader"
                        // Behind the sign-in screen no workspace is built: it would cost start-up time
                        // and memory for a page nobody sees yet.
                        active: root.signedIn
                        Layout.fillWidth: true
                    }
                }
            }
        }

        // Above the sign-in screen and the sections alike, which move down to make room: a file can
        // fail before anyone signs in.
        NoticeBar {
            id: noticeBar
            readonly property real room: visible ? height + 12 : 0
            controller: root.controller
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 12
        }
    }
    Item {
        id: live
        objectName: "liveLayer"
        anchors.fill: parent
    }

    // The outcome of the last settings save, shown beside both Save buttons for a few seconds.
    SaveReport { id: sharedSaveReport; controller: root.controller }

    Component { id: focusPage; FocusDashboard { controller: root.controller; firstFramePending: root.firstFramePending } }

    Shortcut {
        sequence: "Ctrl+Shift+S"
        enabled: root.signedIn && root.selectedSection === "rules"
        onActivated: sharedSaveReport.save()
    }
    Shortcut {
        sequence: "Ctrl+L"
        enabled: root.signedIn
        onActivated: root.controller.session.lockNow()
    }
}
