/*
 * Sets window-manager hints and startup-notification data by speaking xcb over Qt's own X11
 * connection. Off X11 the functions do nothing or return false, except that prepareActivation()
 * passes its token through the environment on Wayland. Atom lookups and property reads wait for
 * the server's reply, while changes and events sit in xcb's buffer, so the public functions that
 * send them flush before returning.
 */
#include "app/DesktopHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

// The connection belongs to Qt, so callers must not close it. They take nullptr to mean there is
// nothing to do.
xcb_connection_t* x11Connection()
{
    // Only the xcb platform speaks X11 through xcb: the offscreen one may offer
    // the same interface over an Xlib display of its own.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// xcb allocates replies with malloc, so they have to go back through free() rather than delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

// The 0 makes the server create an atom it does not know yet, so XCB_ATOM_NONE comes back only
// when the request fails. Nothing is cached: each call is a round trip.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Asks the server rather than assuming the default screen's root. A window that no longer exists
// gives XCB_WINDOW_NONE.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_geometry_reply_t, FreeDeleter> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

QList<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    QList<xcb_atom_t> atoms;
    // The length limit counts 32-bit units, so at most 1024 atoms are read and a longer list is
    // cut there.
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    // A property that is not set still gets a reply, with format 0 and no type, and so yields an
    // empty list.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes: 12 bytes make 3 atoms.
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i)
            atoms.append(data[i]);
    }
    return atoms;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, const xcb_client_message_event_t& message)
{
    // Window managers select these two masks on the root window, which is how the request reaches
    // them although the message names another window.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
}

// A startup-notification message goes out in 20-byte pieces, the first with
// the _BEGIN type, the last padded with NULs (which also terminate it).
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t window, const QByteArray& text)
{
    const xcb_window_t root = rootOf(connection, window);
    if (root == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    QByteArray payload = text;
    // The NUL counts towards the pieces: a 23-byte text becomes 24 bytes, sent as 20 and 4. A text
    // of exactly 20 bytes needs a second piece for the NUL alone.
    payload.append('\0');
    for (qsizetype offset = 0; offset < payload.size(); offset += 20) {
        xcb_client_message_event_t message;
        // Clears the whole event, so the bytes after a short last piece are the NUL padding.
        std::memset(&message, 0, sizeof(message));
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 8;
        // Every piece carries the same window, by which receivers put the pieces of one message
        // together.
        message.window = window;
        message.type = offset == 0 ? begin : more;
        const qsizetype length = qMin<qsizetype>(20, payload.size() - offset);
        std::memcpy(message.data.data8, payload.constData() + offset, size_t(length));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&message));
    }
}

// Puts the value in quotes and escapes quotes and backslashes, so a"b becomes "a\"b". Going byte
// by byte is fine in UTF-8, where no byte of a multi-byte character equals either of them.
QByteArray quotedStartupValue(const QString& value)
{
    QByteArray quoted = "\"";
    for (const char c : value.toUtf8()) {
        if (c == '"' || c == '\\')
            quoted.append('\\');
        quoted.append(c);
    }
    return quoted.append('"');
}

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

namespace DesktopHints {

// Hides the window from the task bar and the pager together, or shows it in both again. The route
// depends on whether the window is visible at the time of the call.
void setSkipTaskBar(QWidget* window, bool skip)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window)
        return;
    // winId() creates the native window if there is none yet, so the property can be set before
    // the first show.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t taskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t pager = atom(connection, "_NET_WM_STATE_SKIP_PAGER");

    if (window->isVisible()) {
        // A mapped window's state belongs to the window manager: ask it.
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof(message));
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = state;
        message.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        message.data.data32[1] = taskbar;
        message.data.data32[2] = pager;
        message.data.data32[3] = 1; // a normal application
        sendToRoot(connection, rootOf(connection, id), message);
    } else {
        // Before mapping the client writes the property itself; Qt keeps the
        // states it finds there when it adds its own at show time.
        QList<xcb_atom_t> atoms = atomList(connection, id, state);
        // Taking both out first serves either case: clearing the hint needs no more, and setting
        // it twice leaves no duplicates. With skip, a list of X and taskbar becomes X, taskbar,
        // pager; other states stay.
        atoms.removeAll(taskbar);
        atoms.removeAll(pager);
        if (skip)
            atoms << taskbar << pager;
        if (atoms.isEmpty())
            xcb_delete_property(connection, id, state);
        else
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                atoms.constData());
    }
    xcb_flush(connection);
}

// Reads the state back from the server and wants both atoms present. For a visible window the
// answer changes only once the window manager has acted on the request, so it can lag behind
// setSkipTaskBar().
bool skipsTaskBar(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window)
        return false;
    const QList<xcb_atom_t> atoms
        = atomList(connection, xcb_window_t(window->winId()), atom(connection, "_NET_WM_STATE"));
    return atoms.contains(atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"))
        && atoms.contains(atom(connection, "_NET_WM_STATE_SKIP_PAGER"));
}

// Has to run before the window is raised or activated, since it only leaves the token where that
// step will find it. An empty token leaves everything as it was.
void prepareActivation(QWidget* window, const QString& token)
{
    if (token.isEmpty() || !window)
        return;
    if (isWayland()) {
        // Qt's Wayland plugin hands this token to xdg-activation when the
        // window next asks to be activated.
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        return;
    }
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // The window manager takes the launch's time from the startup sequence
    // named here, so the raise is not refused as focus stealing.
    const QByteArray value = token.toUtf8();
    // Format 8 makes the length a count of bytes, so it is taken from the UTF-8 form and not from
    // the QString.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
        atom(connection, "_NET_STARTUP_ID"), atom(connection, "UTF8_STRING"), 8, uint32_t(value.size()),
        value.constData());
    xcb_flush(connection);
}

// Announces that the launch named by the token is complete, so desktops can end its busy feedback.
// The window only serves as the sender's id and to find the root.
void finishStartup(QWidget* window, const QString& token)
{
    if (token.isEmpty() || !window || isWayland())
        return;
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    sendStartupMessage(connection, xcb_window_t(window->winId()), "remove: ID=" + quotedStartupValue(token));
    xcb_flush(connection);
}

// Writes out what is buffered without waiting for the server to handle it.
void flush()
{
    if (xcb_connection_t* connection = x11Connection())
        xcb_flush(connection);
}

} // namespace DesktopHints
