// Presses and releases one key through KWin's fake-input protocol, as a remote-input tool does.
// KWin offers that protocol only to programs whose desktop entry asks for it, so the test installs
// one for this program. Exit status 0 once the compositor has taken the events.
#include "fake-input-client-protocol.h"

#include <cstdio>
#include <cstring>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace {

org_kde_kwin_fake_input *fakeInput = nullptr;

const wl_registry_listener registryListener = {
    [](void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
            fakeInput = static_cast<org_kde_kwin_fake_input *>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    },
    [](void *, wl_registry *, uint32_t) {},
};

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("kwin_fake_key: no Wayland display\n", stderr);
        return 2;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fputs("kwin_fake_key: the compositor offers this program no org_kde_kwin_fake_input\n", stderr);
        wl_display_disconnect(display);
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "Studymoat tests", "a key press for the idle test");
    org_kde_kwin_fake_input_keyboard_key(fakeInput, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
    org_kde_kwin_fake_input_keyboard_key(fakeInput, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
    const int result = wl_display_roundtrip(display);
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return result < 0 ? 1 : 0;
}
