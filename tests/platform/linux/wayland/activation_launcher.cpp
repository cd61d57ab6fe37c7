// A launcher as a desktop's menu or dock is one: a window of its own, which asks the compositor for
// an activation token (xdg-activation) on behalf of the program it is about to start. It shows its
// window, says "shown", and for each line "token" on its input asks for a token for the app id
// "studymoat" and prints "token VALUE". It ends when its input ends.
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

constexpr int width = 240;
constexpr int height = 120;

wl_compositor *compositor = nullptr;
wl_shm *shm = nullptr;
xdg_wm_base *shell = nullptr;
xdg_activation_v1 *activation = nullptr;
bool configured = false;
std::string token;
bool tokenDone = false;

const wl_registry_listener registryListener = {
    [](void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
        if (std::strcmp(interface, wl_compositor_interface.name) == 0)
            compositor = static_cast<wl_compositor *>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0)
            shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
            shell = static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
            activation = static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    },
    [](void *, wl_registry *, uint32_t) {},
};

const xdg_wm_base_listener shellListener = {
    [](void *, xdg_wm_base *base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const xdg_surface_listener surfaceListener = {
    [](void *, xdg_surface *surface, uint32_t serial) {
        xdg_surface_ack_configure(surface, serial);
        configured = true;
    },
};

const xdg_toplevel_listener toplevelListener = {
    [](void *, xdg_toplevel *, int32_t, int32_t, wl_array *) {},
    [](void *, xdg_toplevel *) {},
    [](void *, xdg_toplevel *, int32_t, int32_t) {},
    [](void *, xdg_toplevel *, wl_array *) {},
};

const xdg_activation_token_v1_listener tokenListener = {
    [](void *, xdg_activation_token_v1 *, const char *value) {
        token = value;
        tokenDone = true;
    },
};

wl_buffer *paintedBuffer()
{
    const int stride = width * 4;
    const int size = stride * height;
    const int fd = memfd_create("activation-launcher", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return nullptr;
    void *pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto *pixel = static_cast<uint32_t *>(pixels);
    for (int i = 0; i < width * height; ++i)
        pixel[i] = 0xff2a7a3a;
    munmap(pixels, size);
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("activation_launcher: no Wayland display\n", stderr);
        return 2;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!compositor || !shm || !shell || !activation) {
        std::fputs("activation_launcher: the compositor lacks a global this needs (xdg_activation_v1?)\n", stderr);
        return 3;
    }
    xdg_wm_base_add_listener(shell, &shellListener, nullptr);
    wl_surface *surface = wl_compositor_create_surface(compositor);
    xdg_surface *shellSurface = xdg_wm_base_get_xdg_surface(shell, surface);
    xdg_surface_add_listener(shellSurface, &surfaceListener, nullptr);
    xdg_toplevel *toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
    xdg_toplevel_set_title(toplevel, "Test launcher");
    xdg_toplevel_set_app_id(toplevel, "org.studymoat.TestLauncher");
    wl_surface_commit(surface);
    while (!configured)
        if (wl_display_dispatch(display) < 0)
            return 4;
    wl_buffer *buffer = paintedBuffer();
    if (!buffer)
        return 5;
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
    wl_display_roundtrip(display);
    std::printf("shown\n");
    std::fflush(stdout);

    std::string line;
    for (;;) {
        wl_display_flush(display);
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            return 6;
        if (watched[1].revents & POLLIN) {
            if (wl_display_dispatch(display) < 0)
                return 7; // the compositor went away
        }
        if (!(watched[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffered[256];
        const ssize_t got = read(STDIN_FILENO, buffered, sizeof buffered);
        if (got <= 0)
            break;
        line.append(buffered, size_t(got));
        for (std::size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            if (line.compare(0, end, "token") != 0)
                continue;
            // As a launcher does: for its own surface, naming the program it starts. (With no
            // input device there is no serial of a click to give.)
            xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(activation);
            xdg_activation_token_v1_add_listener(request, &tokenListener, nullptr);
            xdg_activation_token_v1_set_surface(request, surface);
            xdg_activation_token_v1_set_app_id(request, "studymoat");
            xdg_activation_token_v1_commit(request);
            tokenDone = false;
            while (!tokenDone)
                if (wl_display_dispatch(display) < 0)
                    return 8;
            xdg_activation_token_v1_destroy(request);
            std::printf("token %s\n", token.c_str());
            std::fflush(stdout);
        }
    }
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(shellSurface);
    wl_surface_destroy(surface);
    wl_buffer_destroy(buffer);
    wl_display_disconnect(display);
    return 0;
}
