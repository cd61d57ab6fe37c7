import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: root
    width: 1180
    height: 820

    Component { id: gateComponent; AccessGate {} }

    TestCase {
        id: testCase
        name: "AccessGate"
        when: windowShown

        property var controller
        property var account
        property var gate

        function init() {
            controller = Harness.newController()
            account = Harness.newAccount(controller)
            gate = createTemporaryObject(gateComponent, root,
                                         { controller: controller, account: account, width: root.width, height: root.height })
            verify(gate)
            waitForRendering(gate)
        }

        function child(name) {
            const item = findChild(gate, name)
            verify(item, name)
            return item
        }

        function typeInto(field, text) {
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
        }

        function test_firstStartStatusRepeatsTheBody() {
            const body = "Create an account to sync progress, or continue as Guest for local-only use."
            compare(child("authStatus").text, body)
            compare(child("gateBody").text, body)
        }

        function test_russianRelabelsAndKeepsTheStatusLine() {
            mouseClick(child("language_" + AppLanguage.Value.russian))
            compare(controller.settings.language, AppLanguage.Value.russian)
            compare(child("gateTitle").text, "Добро пожаловать в Studymoat")
            compare(child("guestButton").text, "Продолжить как Guest")
            compare(child("emailField").placeholderText, "Почта")
            // The status line keeps the language it was written in until the next sign-in step.
            compare(child("authStatus").text, "Create an account to sync progress, or continue as Guest for local-only use.")

            mouseClick(child("language_" + AppLanguage.Value.english))
            compare(controller.settings.language, AppLanguage.Value.english)
            compare(child("gateTitle").text, "Welcome to Studymoat")
        }

        function test_fieldsAreBoundBothWays() {
            typeInto(child("emailField"), "me@x.org")
            compare(account.emailText, "me@x.org")
            account.codeText = "123456"
            compare(child("codeField").text, "123456")
        }

        function test_continueAsGuest() {
            mouseClick(child("guestButton"))
            compare(account.accessMode, AccountFlows.AccessMode.guest)
            compare(child("authStatus").text, "Guest mode active. Data stays local.")
        }

        // The harness's backend refuses every connection, so each request ends in its failure text.
        function test_buttonsReachTheFlows_data() {
            return [
                { tag: "send code, invalid address", button: "sendCodeButton", email: "nobody", code: "",
                  first: "Enter a valid email.", last: "Enter a valid email." },
                { tag: "send code, request fails", button: "sendCodeButton", email: " Me@Example.com ", code: "",
                  first: "Sending verification code...", last: "Backend unavailable: " },
                { tag: "verify without code", button: "verifyButton", email: "me@example.com", code: "",
                  first: "Enter email and code.", last: "Enter email and code." },
                { tag: "verify fails", button: "verifyButton", email: "me@example.com", code: "1234",
                  first: "Checking code...", last: "Sign-in failed: " },
                { tag: "google", button: "googleButton", email: "", code: "",
                  first: "Opening browser...", last: "Backend unavailable: " },
                { tag: "yandex", button: "yandexButton", email: "", code: "",
                  first: "Opening browser...", last: "Backend unavailable: " }
            ]
        }

        function test_buttonsReachTheFlows(data) {
            account.emailText = data.email
            account.codeText = data.code
            const openedBefore = Harness.openedUrls().length
            mouseClick(child(data.button))
            const status = child("authStatus")
            compare(status.text, data.first)
            tryVerify(() => status.text.startsWith(data.last), 5000, "status: " + status.text)
            if (data.last.endsWith(": "))
                verify(status.text.length > data.last.length, "the failure message follows the prefix")
            compare(Harness.openedUrls().length, openedBefore)
            compare(account.accessMode, AccountFlows.AccessMode.none)
        }
    }
}
