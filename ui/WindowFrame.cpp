#include "WindowFrame.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <xcb/xcb.h>
#endif

namespace velmora {
namespace {

#ifndef _WIN32
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

// A property of `window` that holds one value of `type`, as bytes.
std::string property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                     xcb_atom_t type) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 256), nullptr);
    std::string value;
    if (reply && reply->type == type)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

// The name the running window manager gives itself (EWMH's check window).
std::string windowManagerName(xcb_connection_t* connection, xcb_window_t root) {
    const std::string check =
        property(connection, root, atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() != sizeof(xcb_window_t)) return {};
    xcb_window_t manager;
    std::memcpy(&manager, check.data(), sizeof manager);
    return property(connection, manager, atom(connection, "_NET_WM_NAME"),
                    atom(connection, "UTF8_STRING"));
}
#endif

}  // namespace

void closeBoxOnly(QWidget* window) {
#ifndef _WIN32
    // Only the X platform's own connection: others (offscreen) may offer
    // the interface without one.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen || windowManagerName(connection, screen->root) != "Openbox") return;
    window->winId();
    QWindow* handle = window->windowHandle();
    // The X platform writes the window's types from this property, ahead of
    // the dialog type it gives a dialog, whenever it writes the window's
    // flags; writing them twice makes it write them now.
    constexpr int kToolbar = 0x8;
    handle->setProperty("_q_xcb_wm_window_type", kToolbar);
    const Qt::WindowFlags flags = handle->flags();
    handle->setFlags(flags ^ Qt::WindowContextHelpButtonHint);
    handle->setFlags(flags);
#else
    (void)window;
#endif
}

}  // namespace velmora
