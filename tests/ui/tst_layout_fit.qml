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
        // of Pro mode are open, and the log has lines.
        function fill(view) {
            const c = view.controller
            Harness.newAccount(c).continueAsGuest()
            c.settings.setProModeEnabled(true)
            c.cards.newCardTopicText = "Calculus"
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
            view.selectedSection = "plan"
            waitForRendering(view)
            findChild(view, "taskToggle_0").clicked()
            waitForRendering(view)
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
            walk(view, item => {
                if (isText(item)) {
                    if (item.text === "" || item.color.a === 0)
                        return
                    texts.push(item)
                    reachable.push(item)
                } else if (item.activeFocusOnTab && item.enabled) {
                    reachable.push(item)
                }
            })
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
            for (const size of [[1366, 768], [427, 768]])
                rows.push({ tag: size[0] + "x" + size[1] + " pseudo", width: size[0], height: size[1], language: -1 })
            return rows
        }

        function test_everyScreenFits(data) {
            const view = makeView(data.width, data.height, data.language < 0 ? Harness.pseudoLanguage() : data.language)
            const name = data.tag.replace(" ", "-")
            let problems = problemsIn(view, "sign-in")
            screenshot(view, name + "-signin")

            fill(view)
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
