import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

// Every screen, in both languages, at laptop and desktop sizes and at a tiling desktop's half and
// third of a screen: no text is cut, and everything can be brought into sight.
Item {
    id: stage
    width: 1600
    height: 1000

    TestCase {
        id: testCase
        name: "LayoutFit"
        when: windowShown

        Component {
            id: viewComponent
            ContentView {}
        }

        FontMetrics { id: metrics }

        readonly property var sectionNames: ["focus", "progress", "coach", "cards", "plan", "rules", "activity"]
        // Sixty characters, as a student may well name a topic.
        readonly property string longTopic: "Organic chemistry: reaction mechanisms and their conditions."

        function makeView(width, height, language) {
            const controller = Harness.newController()
            controller.settings.setLanguage(language)
            const view = createTemporaryObject(viewComponent, stage, {
                controller: controller, account: Harness.newAccount(controller), width: width, height: height })
            verify(view)
            waitForRendering(view)
            return view
        }

        // Long, realistic content: a completed task shows Reopen, the active card its answer, the lists
        // of Pro mode are open, and the log has lines. What the cards section shows right after a card
        // is added (which opening a section again clears) is checked here, and its problems returned.
        function fill(view, name) {
            const c = view.controller
            Harness.newAccount(c).continueAsGuest()
            c.settings.setProModeEnabled(true)
            c.cards.newCardTopicText = "Calculus: limits, derivatives and integrals of polynomials"
            c.cards.newCardPromptText = "What is the derivative of x squared, and how does the power rule give it?"
            c.cards.newCardAnswerText = "2x|two x"
            c.cards.addStudyCard()
            c.cards.selectNextStudyCard(true)
            c.cards.revealQuizAnswer()
            for (const title of ["Solve 5 quadratic equations", "Read chapter 3 and write a one-page summary of it"]) {
                c.plan.newStudyTaskText = title
                c.plan.addStudyTask()
            }
            Harness.setFrontmost(c, "A study application with a rather long name")
            Harness.tick(c, 2)
            // A card of a long topic, added through the form: its row in the bank, and the form's
            // "Card added." under the fields.
            view.selectedSection = "cards"
            waitForRendering(view)
            c.cards.newCardTopicText = longTopic
            c.cards.newCardPromptText = "Which step of an SN1 reaction decides its rate?"
            c.cards.newCardAnswerText = "the first|ionisation"
            findChild(view, "addCardButton").clicked()
            waitForRendering(view)
            verify(findChild(view, "cardFormMessage").visible)
            const added = problemsIn(view, "cards, a card added")
            if (name) {
                view.reveal(findChild(view, "cardFormMessage"))
                screenshot(view, name + "-cards-card-added")
            }
            view.selectedSection = "plan"
            waitForRendering(view)
            findChild(view, "taskToggle_0").clicked()
            waitForRendering(view)
            return added
        }

        function isText(item) {
            return item.truncated !== undefined && item.elide !== undefined && item.lineCount !== undefined
        }

        function label(item) {
            return (item.objectName || String(item).split("(")[0]) + (item.text !== undefined ? " '" + item.text + "'" : "")
        }

        // Visible items only: hidden ones and their subtrees are not on screen.
        function walk(item, visit) {
            if (!item.visible || item.opacity === 0)
                return
            visit(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i], visit)
        }

        function isField(item) { return item.echoMode !== undefined && item.background !== undefined }
        function isEdit(item) { return item.textDocument !== undefined && item.readOnly !== undefined }

        function upOf(p) { return p.standsFor ? p.standsFor.parent : p.parent }

        function intersection(a, b) {
            const x = Math.max(a.x, b.x), y = Math.max(a.y, b.y)
            const right = Math.min(a.x + a.width, b.x + b.width), bottom = Math.min(a.y + a.height, b.y + b.height)
            return { x: x, y: y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) }
        }

        // Where an item puts its letters, in the content of the scrolling area it lies in (so that
        // what is scrolled away compares too), cut by the clipping items on the way there. A field
        // is its whole box; a text is the part of its box its lines take.
        function inkOf(item, view) {
            const area = scrollAreaOf(item, view)
            const base = area ? area.contentItem : view
            let x = 0, y = 0, w = item.width, h = item.height
            if (!isField(item)) {
                w = Math.min(item.contentWidth, item.width)
                h = Math.min(item.contentHeight, item.height)
                if (item.horizontalAlignment & Qt.AlignRight) x = item.width - w
                else if (item.horizontalAlignment & Qt.AlignHCenter) x = (item.width - w) / 2
                if (item.verticalAlignment & Qt.AlignBottom) y = item.height - h
                else if (item.verticalAlignment & Qt.AlignVCenter) y = (item.height - h) / 2
            }
            let r = item.mapToItem(base, x, y, w, h)
            for (let p = upOf(item); p && p !== view && p !== area; p = upOf(p)) {
                if (p.clip)
                    r = intersection(r, p.mapToItem(base, 0, 0, p.width, p.height))
            }
            return { area: area, rect: r }
        }

        function isAncestor(a, b) {
            for (let p = upOf(b); p; p = upOf(p))
                if (p === a)
                    return true
            return false
        }

        // Two texts or fields drawn over each other; a text drawn twice on purpose (the timer over
        // its halo) is one text. Fields side by side in a row are one height.
        function overlapsIn(view, where, inked) {
            const problems = []
            const ink = inked.map(item => Object.assign({ item: item }, inkOf(item, view)))
                             .filter(entry => entry.rect.width > 0 && entry.rect.height > 0)
            for (let i = 0; i < ink.length; ++i) {
                for (let j = i + 1; j < ink.length; ++j) {
                    const a = ink[i], b = ink[j]
                    if (a.area !== b.area || a.item.text === b.item.text || isAncestor(a.item, b.item) || isAncestor(b.item, a.item))
                        continue
                    const both = intersection(a.rect, b.rect)
                    if (both.width > 1 && both.height > 1)
                        problems.push(where + ": " + label(a.item) + " drawn over " + label(b.item) + " at "
                                      + [both.x, both.y, both.width, both.height].map(v => v.toFixed(0)))
                }
            }
            const fields = inked.filter(isField)
            for (let i = 0; i < fields.length; ++i) {
                for (let j = i + 1; j < fields.length; ++j) {
                    const a = fields[i], b = fields[j]
                    if (a.parent !== b.parent || a.y >= b.y + b.height || b.y >= a.y + a.height)
                        continue
                    if (Math.abs(a.height - b.height) > 1)
                        problems.push(where + ": " + label(a) + " is " + a.height.toFixed(0) + " tall beside "
                                      + label(b) + ", " + b.height.toFixed(0))
                }
            }
            return problems
        }

        function scrollAreaOf(item, view) {
            // A live part's items lie on the window's live layer; the way up goes on from the
            // placeholder they stand for.
            for (let p = item.parent; p && p !== view; p = p.standsFor ? p.standsFor.parent : p.parent) {
                if (p instanceof Flickable)
                    return p
            }
            return null
        }

        // A text is cut when it elides, or when it cannot wrap and its line is longer than its box;
        // any item is out of reach when, scrolled into view, it still lies outside the window or its
        // scrolling area.
        function problemsIn(view, where) {
            const problems = []
            const texts = []
            const reachable = []
            const inked = []
            walk(view, item => {
                if (isText(item)) {
                    if (item.text === "" || item.color.a === 0)
                        return
                    texts.push(item)
                    reachable.push(item)
                    inked.push(item)
                } else {
                    if (isField(item) || (isEdit(item) && item.text !== ""))
                        inked.push(item)
                    if (item.activeFocusOnTab && item.enabled)
                        reachable.push(item)
                }
            })
            for (const problem of overlapsIn(view, where, inked))
                problems.push(problem)
            for (const text of texts) {
                if (text.truncated)
                    problems.push(where + ": cut (elided) " + label(text))
                else if (text.wrapMode === Text.NoWrap && text.implicitWidth > text.width + 1)
                    problems.push(where + ": cut " + label(text) + " " + text.implicitWidth.toFixed(0) + " > " + text.width.toFixed(0))
                else if ((text.wrapMode === Text.Wrap || text.wrapMode === Text.WordWrap) && text.textFormat !== Text.RichText) {
                    // A wrapping text whose box is narrower than one of its words breaks that word apart.
                    metrics.font = text.font
                    for (const word of text.text.split(/\s+/)) {
                        if (metrics.advanceWidth(word) > text.width + 1) {
                            problems.push(where + ": word broken '" + word + "' in " + label(text))
                            break
                        }
                    }
                }
            }
            for (const item of reachable) {
                view.reveal(item)
                const r = item.mapToItem(view, 0, 0, item.width, item.height)
                let left = 0, right = view.width, top = 0, bottom = view.height
                const area = scrollAreaOf(item, view)
                if (area) {
                    const a = area.mapToItem(view, 0, 0, area.width, area.height)
                    left = Math.max(left, a.x); right = Math.min(right, a.x + a.width)
                    top = Math.max(top, a.y); bottom = Math.min(bottom, a.y + a.height)
                }
                if (r.x < left - 1 || r.x + r.width > right + 1 || r.y < top - 1 || r.y + r.height > bottom + 1)
                    problems.push(where + ": out of sight " + label(item) + " at " + [r.x, r.y, r.width, r.height].map(v => v.toFixed(0))
                                  + " in " + [left, top, right, bottom].map(v => v.toFixed(0)))
            }
            return problems
        }

        function screenshot(view, name) {
            const folder = Harness.screenshotFolder()
            if (folder === "")
                return
            waitForRendering(view)
            grabImage(view).save(folder + "/" + name + ".png")
        }

        function scrollTo(view, contentY) {
            const flickable = findChild(view, "mainArea").contentItem
            flickable.contentY = Math.max(0, Math.min(contentY, flickable.contentHeight - flickable.height))
        }

        function test_everyScreenFits_data() {
            const rows = []
            for (const size of [[1366, 768], [1600, 1000], [640, 768], [427, 768]]) {
                for (const language of [AppLanguage.Value.english, AppLanguage.Value.russian]) {
                    rows.push({ tag: size[0] + "x" + size[1] + (language === AppLanguage.Value.english ? " en" : " ru"),
                                width: size[0], height: size[1], language: language })
                }
            }
            // A language whose every text is 40 % longer than English, added from its catalogue
            // file as any new language would be: what fits it leaves room for one. It is added by
            // its first row, so the rows before show the switch of the built-in languages.
            for (const size of [[1366, 768], [640, 768], [427, 768]])
                rows.push({ tag: size[0] + "x" + size[1] + " pseudo", width: size[0], height: size[1], language: -1 })
            return rows
        }

        function test_everyScreenFits(data) {
            const view = makeView(data.width, data.height, data.language < 0 ? Harness.pseudoLanguage() : data.language)
            const name = data.tag.replace(" ", "-")
            let problems = problemsIn(view, "sign-in")
            screenshot(view, name + "-signin")

            problems = problems.concat(fill(view, name))
            // Start Study is on the first screen of the focus section.
            view.selectedSection = "focus"
            waitForRendering(view)
            const start = findChild(view, "startStudyButton")
            const startRect = start.mapToItem(view, 0, 0, start.width, start.height)
            if (startRect.y + startRect.height > view.height + 1)
                problems.push("focus: Start Study below the first screen at " + startRect.y.toFixed(0))
            for (const section of sectionNames) {
                view.selectedSection = section
                waitForRendering(view)
                problems = problems.concat(problemsIn(view, section))
                scrollTo(view, 0)
                screenshot(view, name + "-" + section)
                scrollTo(view, 1e9)
                screenshot(view, name + "-" + section + "-end")
            }
            verify(problems.length === 0, "\n" + problems.join("\n"))
        }

        function test_sectionsOpenAtTheTopAndKeepTheBottomPadding() {
            const view = makeView(1366, 768, AppLanguage.Value.english)
            fill(view)
            view.selectedSection = "rules"
            waitForRendering(view)
            const area = findChild(view, "mainArea")
            const flickable = area.contentItem
            verify(flickable.contentHeight > flickable.height)
            scrollTo(view, 1e9)
            // The last block ends the padding's width above the bottom: the Save button's glow is not cut.
            const page = findChild(view, "workspaceLoader")
            const bottom = page.mapToItem(area, 0, page.height).y
            verify(Math.abs(area.height - bottom - area.edge) <= 1, "bottom gap " + (area.height - bottom))

            view.selectedSection = "activity"
            compare(flickable.contentY, 0)
        }

        function languageOf(name) {
            return name === "en" ? AppLanguage.Value.english : name === "ru" ? AppLanguage.Value.russian : Harness.pseudoLanguage()
        }

        function rectIn(item, view) {
            const r = item.mapToItem(view, 0, 0, item.width, item.height)
            return [r.x, r.y, r.width, r.height].map(v => v.toFixed(0)).join(",")
        }

        // The selected section's label is bolder; the grid above a narrow workspace keeps its
        // columns and every button its place whichever is selected.
        function test_sectionGridIgnoresTheSelection_data() {
            const rows = []
            for (const width of [640, 427])
                for (const language of ["en", "ru", "pseudo"])
                    rows.push({ tag: width + " " + language, width: width, language: language })
            return rows
        }

        function test_sectionGridIgnoresTheSelection(data) {
            const view = makeView(data.width, 768, languageOf(data.language))
            Harness.newAccount(view.controller).continueAsGuest()
            waitForRendering(view)
            const grid = findChild(view, "sectionList")
            const places = () => sectionNames.map(name => rectIn(findChild(view, "section_" + name), view)).join(" ")
            const columns = grid.columns
            const first = places()
            for (const section of sectionNames) {
                view.selectedSection = section
                waitForRendering(view)
                compare(grid.columns, columns, section + " selected")
                compare(places(), first, section + " selected")
            }
        }

        // Two notices on a laptop's screen: the sidebar keeps its height, its session card stays in sight.
        function test_noticesLeaveTheSessionCardOnScreen_data() {
            return ["en", "ru", "pseudo"].map(language => ({ tag: language, language: language }))
        }

        function test_noticesLeaveTheSessionCardOnScreen(data) {
            const view = makeView(1366, 768, languageOf(data.language))
            const c = view.controller
            Harness.newAccount(c).continueAsGuest()
            Harness.blockStorage(c)
            c.plan.newStudyTaskText = "Read chapter 3"
            c.plan.addStudyTask()
            compare(c.notices.count, 2)
            waitForRendering(view)
            const bar = findChild(view, "noticeBar")
            const session = findChild(view, "sidebarSession")
            const r = session.mapToItem(view, 0, 0, session.width, session.height)
            compare(findChild(view, "sidebarArea").contentY, 0)
            verify(r.y + r.height <= view.height, "the session card ends at " + (r.y + r.height))
            // The notices stand above the workspace, which makes room for them.
            const area = findChild(view, "mainArea")
            const a = area.mapToItem(view, 0, 0, area.width, area.height)
            const b = bar.mapToItem(view, 0, 0, bar.width, bar.height)
            verify(b.x >= a.x && b.y + b.height <= a.y, "notices " + rectIn(bar, view) + ", workspace " + rectIn(area, view))
            screenshot(view, "1366x768-" + data.language + "-two-notices")
        }

        // "Settings saved." under both Save buttons: the tick beside the sentence, which keeps to
        // one line where there is room for it.
        function test_saveTickBesideItsText_data() {
            const rows = []
            for (const width of [1366, 640, 427])
                for (const language of ["en", "ru", "pseudo"])
                    rows.push({ tag: width + " " + language, width: width, language: language })
            return rows
        }

        function test_saveTickBesideItsText(data) {
            const view = makeView(data.width, 768, languageOf(data.language))
            Harness.newAccount(view.controller).continueAsGuest()
            view.selectedSection = "rules"
            waitForRendering(view)
            findChild(view, "commandSaveSettings").clicked()
            waitForRendering(view)
            for (const name of ["commandSaveFeedback", "saveFeedback"]) {
                const feedback = findChild(view, name)
                const icon = findChild(feedback, name + "Icon")
                const text = findChild(feedback, name + "Text")
                verify(feedback.visible && text.text !== "", name)
                const iconRight = icon.mapToItem(view, icon.width, 0).x
                const textLeft = text.mapToItem(view, 0, 0).x
                verify(textLeft >= iconRight && textLeft - iconRight <= feedback.spacing + 1,
                       name + ": the tick ends at " + iconRight.toFixed(0) + ", its text starts at " + textLeft.toFixed(0))
                if (data.width >= 1366)
                    compare(text.lineCount, 1, name + " wraps")
            }
            screenshot(view, data.width + "x768-" + data.language + "-settings-saved")
            view.reveal(findChild(view, "saveFeedback"))
            screenshot(view, data.width + "x768-" + data.language + "-settings-saved-end")
        }

        function test_shortSidebarScrolls() {
            const view = makeView(1366, 700, AppLanguage.Value.russian)
            fill(view)
            const sidebar = findChild(view, "sidebarArea")
            verify(sidebar.contentHeight > sidebar.height, "the sidebar fits; the test needs a shorter window")
            const timer = findChild(view, "sidebarTimer")
            view.reveal(findChild(view, "signOutButton"))
            view.reveal(timer)
            const r = timer.mapToItem(sidebar, 0, 0, timer.width, timer.height)
            verify(r.y >= 0 && r.y + r.height <= sidebar.height, "the session timer is out of sight at " + r.y)
        }
    }
}
