// What GNOME Shell shows of Pipewick, read back from the shell itself, and what
// Pipewick exports, read from its own DBusMenu: the helper of
// tests/desktops/gnome-shell. Run with gjs inside the test session.
//
//   gjs gnome-shell-probe.js eval CODE      the shell evaluates CODE; prints the JSON result
//   gjs gnome-shell-probe.js indicator      Pipewick's panel button and its menu as the shell has them
//   gjs gnome-shell-probe.js exported       Pipewick's menu as it exports it (visible rows only)
//   gjs gnome-shell-probe.js compare        exit 0 when the two agree, else 1 and the difference

const { Gio, GLib, GdkPixbuf } = imports.gi;

const bus = Gio.DBus.session;

function call(destination, path, iface, method, parameters, replyType) {
    return bus.call_sync(destination, path, iface, method, parameters,
        replyType ? new GLib.VariantType(replyType) : null, Gio.DBusCallFlags.NO_AUTO_START, 5000, null);
}

function shellEval(code) {
    const [ok, result] = call('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell', 'Eval',
        new GLib.Variant('(s)', [code]), '(bs)').deepUnpack();
    if (!ok)
        throw new Error(`the shell refused the code: ${result}`);
    return result ? JSON.parse(result) : null;
}

// The panel button the AppIndicator extension made for Pipewick (the only
// indicator in this session), and its menu rows: text, state, place on screen
// and a checksum of the pixels of the row's icon.
const indicatorCode = `(() => {
    const PopupMenu = imports.ui.popupMenu;
    const button = Object.entries(Main.panel.statusArea)
        .filter(([key, value]) => key.startsWith('appindicator-') && value && value.menu)
        .map(([, value]) => value)[0];
    if (!button)
        return null;
    const box = actor => {
        const [x, y] = actor.get_transformed_position();
        const [w, h] = actor.get_transformed_size();
        return { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h) };
    };
    const icon = button._icon;
    // A submenu's rows follow its own, one level deeper.
    const rowsOf = (menu, depth) => menu._getMenuItems().flatMap(item => {
        const separator = item instanceof PopupMenu.PopupSeparatorMenuItem;
        const pixbuf = item._icon && item._icon.gicon;
        const row = Object.assign({
            depth,
            separator,
            label: separator || !item.label ? '' : item.label.get_text(),
            visible: item.visible,
            enabled: item.sensitive,
            icon: pixbuf && pixbuf.read_pixel_bytes
                ? GLib.compute_checksum_for_bytes(GLib.ChecksumType.MD5, pixbuf.read_pixel_bytes()) : '',
        }, box(item));
        return item instanceof PopupMenu.PopupSubMenuMenuItem ? [row, ...rowsOf(item.menu, depth + 1)] : [row];
    });
    const rows = rowsOf(button.menu, 0);
    return Object.assign({ open: button.menu.isOpen, icon: icon ? box(icon) : null, rows }, box(button));
})()`;

function indicator() {
    return shellEval(indicatorCode);
}

// The DBusMenu label as a host shows it: "__" is a "_", a lone "_" marks the
// mnemonic and is dropped.
function shownLabel(label) {
    return label.replace(/_(_?)/g, (_, twice) => twice);
}

function exported() {
    const watcherItems = call('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
        'org.freedesktop.DBus.Properties', 'Get',
        new GLib.Variant('(ss)', ['org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']), '(v)')
        .deepUnpack()[0].deepUnpack();
    if (watcherItems.length !== 1)
        throw new Error(`expected one registered item, found ${watcherItems.length}`);
    const entry = watcherItems[0];
    // "name/path" (the KDE watcher), "name@path" (the AppIndicator extension) or a bare name.
    const cut = entry.search(/[/@]/);
    const [service, itemPath] = cut < 0 ? [entry, '/StatusNotifierItem']
        : [entry.slice(0, cut), entry.slice(entry[cut] === '@' ? cut + 1 : cut)];
    const menuPath = call(service, itemPath, 'org.freedesktop.DBus.Properties', 'Get',
        new GLib.Variant('(ss)', ['org.kde.StatusNotifierItem', 'Menu']), '(v)').deepUnpack()[0].deepUnpack();
    const [, layout] = call(service, menuPath, 'com.canonical.dbusmenu', 'GetLayout',
        new GLib.Variant('(iias)', [0, -1, []]), '(u(ia{sv}av))').deepUnpack();
    const rowsOf = (children, depth) => children.flatMap(child => {
        const [, properties, grandchildren] = child.deepUnpack();
        const read = (name, fallback) => name in properties ? properties[name].deepUnpack() : fallback;
        const separator = read('type', 'standard') === 'separator';
        let icon = '';
        const data = read('icon-data', null);
        if (data && data.length > 0) {
            const pixbuf = GdkPixbuf.Pixbuf.new_from_stream(
                Gio.MemoryInputStream.new_from_bytes(new GLib.Bytes(data)), null);
            icon = GLib.compute_checksum_for_bytes(GLib.ChecksumType.MD5, pixbuf.read_pixel_bytes());
        }
        const row = { depth, separator, label: separator ? '' : shownLabel(read('label', '')),
            visible: read('visible', true), enabled: read('enabled', true), icon };
        if (!row.visible)
            return [];
        return read('children-display', '') === 'submenu' ? [row, ...rowsOf(grandchildren, depth + 1)] : [row];
    });
    return rowsOf(layout[2], 0);
}

function described(row) {
    const indent = '  '.repeat(row.depth);
    if (row.separator)
        return `${indent}----`;
    return `${indent}${row.enabled ? '' : '(disabled) '}${row.label.replace(/\n/g, ' | ')} [icon ${row.icon.slice(0, 8) || 'none'}]`;
}

function compare() {
    const shown = indicator();
    if (!shown)
        return ['no Pipewick button in the panel'];
    const host = shown.rows.filter(row => row.visible).map(described);
    const own = exported().map(described);
    const differences = [];
    for (let i = 0; i < Math.max(host.length, own.length); ++i) {
        if (host[i] !== own[i])
            differences.push(`row ${i}: shell shows "${host[i] ?? '(nothing)'}", Pipewick exports "${own[i] ?? '(nothing)'}"`);
    }
    return differences;
}

const [command, ...rest] = ARGV;
try {
    switch (command) {
    case 'eval':
        print(JSON.stringify(shellEval(rest.join(' '))));
        break;
    case 'indicator':
        print(JSON.stringify(indicator()));
        break;
    case 'exported':
        print(JSON.stringify(exported()));
        break;
    case 'compare': {
        const differences = compare();
        if (differences.length > 0) {
            printerr(differences.join('\n'));
            imports.system.exit(1);
        }
        break;
    }
    default:
        printerr('usage: gjs gnome-shell-probe.js eval CODE | indicator | exported | compare');
        imports.system.exit(2);
    }
} catch (error) {
    printerr(`gnome-shell-probe: ${error.message}`);
    imports.system.exit(3);
}
