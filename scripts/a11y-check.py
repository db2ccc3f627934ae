#!/usr/bin/python3
"""Walks the running program's windows through AT-SPI, as a screen reader sees them.

    a11y-check.py windows PID   every window, then the add-an-alert flow
    a11y-check.py crash PID     the crash report of a start that cannot go on

Prints each control a user can focus or press with its role and name; lines starting with "!!"
are faults (a control without a name, a cell showing markup, a step of the flow that failed).
Exit status 1 when there is one. Run by scripts/a11y-check, which sets up the display and buses.
"""
import re
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The bindings call the per-interface getters deprecated; they are what 2.46 offers.
warnings.simplefilter("ignore", DeprecationWarning)

R = Atspi.Role
S = Atspi.StateType

# What a user can land on or press.
CONTROLS = {
    R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.TEXT, R.ENTRY,
    R.PASSWORD_TEXT, R.COMBO_BOX, R.PAGE_TAB, R.LINK, R.MENU_ITEM, R.CHECK_MENU_ITEM,
    R.RADIO_MENU_ITEM, R.MENU, R.SPIN_BUTTON, R.SLIDER, R.LIST_ITEM, R.DOCUMENT_WEB,
    R.DOCUMENT_FRAME, R.TABLE, R.LIST, R.TREE, R.TREE_TABLE, R.PAGE_TAB_LIST, R.SCROLL_BAR,
}
TABLES = {R.TABLE, R.TREE_TABLE}
MENUS = {R.MENU_BAR, R.MENU, R.POPUP_MENU, R.MENU_ITEM, R.CHECK_MENU_ITEM, R.RADIO_MENU_ITEM}
# Listed but never flagged: a scroll bar needs no name, a tab list reads its current tab.
UNFLAGGED = {R.SCROLL_BAR, R.PAGE_TAB_LIST}
MAX_ROWS = 4  # cells shown per table

faults = []


def fault(text):
    faults.append(text)
    print("  !! " + text, flush=True)


def states(node):
    try:
        return node.get_state_set()
    except GLib.Error:
        return None


def showing(node):
    s = states(node)
    return s is not None and s.contains(S.SHOWING)


def name(node):
    try:
        return (node.get_name() or "").strip()
    except GLib.Error:
        return ""


def role(node):
    try:
        return node.get_role()
    except GLib.Error:
        return R.INVALID


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            out.append(child)
    return out


def actions(node):
    act = node.get_action_iface()
    if act is None:
        return []
    try:
        return [act.get_action_name(i) for i in range(act.get_n_actions())]
    except GLib.Error:
        return []


def ident(node):
    try:
        return node.get_accessible_id() or ""
    except (GLib.Error, AttributeError):
        return ""


def labelled_by(node):
    try:
        for rel in node.get_relation_set():
            if rel.get_relation_type() == Atspi.RelationType.LABELLED_BY and rel.get_n_targets():
                return name(rel.get_target(0))
    except GLib.Error:
        pass
    return ""


def where(path):
    return " > ".join(p for p in path if p)


def report_table(node, path):
    table = node.get_table_iface()
    label = name(node)
    if table is None:
        print(f"  {node.get_role_name():<14} {label!r}")
        return
    rows, cols = table.get_n_rows(), table.get_n_columns()
    headers = []
    for c in range(cols):
        h = table.get_column_header(c)
        headers.append(name(h) if h is not None else table.get_column_description(c) or "")
    print(f"  {node.get_role_name():<14} {label!r} {rows}x{cols} columns {headers}")
    if not label:
        fault(f"table without a name in {where(path)}")
    for r in range(min(rows, MAX_ROWS)):
        texts = []
        for c in range(cols):
            cell = table.get_accessible_at(r, c)
            if cell is None or not showing(cell):
                continue
            text = name(cell)
            texts.append(text)
            if re.search(r"<\s*/?\s*[a-zA-Z][^>]*>", text):
                fault(f"cell {r},{c} of {label!r} reads its markup: {text!r}")
        print(f"    row {r}: {texts}")


def walk(node, path, out):
    """Collects the controls under node (showing ones; menus closed or not)."""
    r = role(node)
    if not showing(node) and r not in MENUS:
        return
    if r in TABLES:
        out.append((node, path))
        return  # cells are read through the table interface
    if r in CONTROLS or (r not in (R.FRAME, R.DIALOG, R.WINDOW, R.FILLER, R.PANEL,
                                   R.LABEL, R.SCROLL_PANE, R.STATUS_BAR, R.MENU_BAR,
                                   R.SEPARATOR, R.PAGE_TAB_LIST, R.TOOL_BAR, R.ICON,
                                   R.IMAGE, R.APPLICATION, R.REDUNDANT_OBJECT,
                                   R.VIEWPORT, R.SECTION, R.GROUPING, R.UNKNOWN)
                         and actions(node)):
        out.append((node, path))
    elif r == R.LABEL and (actions(node) or (states(node) and states(node).contains(S.FOCUSABLE))):
        out.append((node, path))  # a label the keyboard can reach (links)
    for child in children(node):
        walk(child, path + [name(node) or node.get_role_name()], out)


def report(window, title=None, top_level=True):
    own = name(window)
    title = title or own
    print(f"\n== {title} ({window.get_role_name()} {own!r})", flush=True)
    if top_level and not own:
        fault(f"the window {title!r} has no name")
    found = []
    walk(window, [], found)
    for node, path in found:
        r = role(node)
        if r in TABLES:
            report_table(node, path)
            continue
        label = name(node)
        if r == R.COMBO_BOX:
            # A combo box's own name is its value; its label comes through the relation.
            label = labelled_by(node)
            if label:
                label = f"{label} = {name(node)}"
        acts = actions(node)
        extra = f" [{', '.join(acts)}]" if acts else ""
        st = states(node)
        if st is not None and st.contains(S.CHECKED):
            extra += " checked"
        elif st is not None and (st.contains(S.CHECKABLE) or
                                 r in (R.CHECK_BOX, R.RADIO_BUTTON, R.CHECK_MENU_ITEM)):
            extra += " not checked"
        if st is not None and not st.contains(S.ENABLED):
            extra += " disabled"
        oid = ident(node)
        print(f"  {node.get_role_name():<14} {label!r}{extra}" + (f"  ({oid})" if oid else ""))
        if not label and r not in UNFLAGGED:
            fault(f"{node.get_role_name()} without a name in {title}: {where(path)} {oid}")


def app_of(pid, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == pid:
                    return app
            except GLib.Error:
                pass
        time.sleep(0.2)
    raise SystemExit(f"!! the program (pid {pid}) never appeared on the AT-SPI bus")


def window(app, pattern, timeout=15):
    """The showing top-level window whose name matches the regular expression."""
    end = time.time() + timeout
    while time.time() < end:
        for w in children(app):
            if showing(w) and re.search(pattern, name(w)):
                return w
        time.sleep(0.2)
    return None


def find(root, roles, pattern, timeout=10):
    """The first showing descendant with one of roles whose name matches (menus: any)."""
    roles = roles if isinstance(roles, (set, tuple, list)) else {roles}
    end = time.time() + timeout
    while True:
        stack = [root]
        while stack:
            node = stack.pop(0)
            if role(node) in roles and re.search(pattern, name(node)):
                return node
            if showing(node) or role(node) in MENUS:
                stack.extend(children(node))
        if time.time() >= end:
            return None
        time.sleep(0.2)


def act(node, *wanted):
    """Does the node's first action among wanted (any when none given)."""
    act = node.get_action_iface()
    names = actions(node)
    for i, n in enumerate(names):
        if not wanted or n.lower() in wanted:
            try:
                act.do_action(i)
            except GLib.Error as e:
                # A modal window opened by the action keeps the answer back; it is open anyway.
                print(f"  (action {n!r} on {name(node)!r}: {e.message})")
            return True
    return False


def press(root, roles, pattern, what):
    node = find(root, roles, pattern)
    if node is None:
        fault(f"{what}: nothing named like {pattern!r}")
        return False
    if not act(node, "press", "toggle", "click", "activate", "showmenu"):
        fault(f"{what}: {name(node)!r} offers no action ({actions(node)})")
        return False
    time.sleep(0.6)
    return True


focus_events = []


def on_focus(event):
    if event.detail1:
        focus_events.append(event.source)


def focused_after(keys, roles, timeout=5):
    """Presses keys, then returns the first object of one of roles that takes the focus."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    focus_events.clear()
    subprocess.run(["xdotool", "key", *keys], check=False)
    end = time.time() + timeout
    while time.time() < end:
        while context.iteration(False):
            pass
        for source in focus_events:
            if role(source) in roles:
                return source
        time.sleep(0.05)
    return None


def center(node):
    comp = node.get_component_iface()
    box = comp.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)
    time.sleep(0.6)


def key(node, *keys):
    """Keys to the window under the pointer (there is no window manager to give focus)."""
    x, y, w, h = center(node)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 8)], check=False)
    subprocess.run(["xdotool", "key", *keys], check=False)
    time.sleep(0.6)


def click_link(label, offset):
    """Links inside a label are no AT-SPI objects: the pointer clicks them."""
    x, y, w, h = center(label)
    click(x + offset, y + h // 2)


def message_box(app, what):
    """Reports the message box on screen, then presses its OK."""
    end = time.time() + 10
    while time.time() < end:
        for w in children(app):
            if showing(w) and role(w) == R.ALERT:
                report(w, f"Message box ({what})")
                press(w, R.PUSH_BUTTON, r"^(OK|Close)$", what)
                return True
        time.sleep(0.2)
    fault(f"{what}: no message box appeared")
    return False


def tabs(dialog):
    stack, out = [dialog], []
    while stack:
        node = stack.pop(0)
        if role(node) == R.PAGE_TAB:
            out.append(node)
        elif showing(node):
            stack.extend(children(node))
    return out


def main_window(app):
    main = window(app, r"^Bidlark v\d")
    if main is None:
        raise SystemExit("!! the main window did not appear")
    grid = find(main, R.TABLE, r"^Alerts$")
    if grid is None:
        fault("the alerts grid has no name 'Alerts'")
        return main
    # "Run" in the first row's Options cell ("Edit | Run | Delete"): the links of a cell are
    # offered by the cell's context menu (menu key, right button). A context menu is no child of
    # the application on the bus; a screen reader meets it through the focus of its entries.
    x, y, w, h = center(grid.get_table_iface().get_accessible_at(0, 3))
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3"],
                   check=False)
    time.sleep(0.5)
    entry = focused_after(["Down"], MENUS)
    run = find(entry.get_parent(), MENUS, r"^Run$", 0) if entry is not None else None
    if run is not None:
        report(entry.get_parent(), "Links of the first alert's Options cell", top_level=False)
    if run is None:
        fault("the Options cell offers no menu with 'Run'")
    else:
        act(run, "press")
        results = find(main, R.TABLE, r"^Results$")
        end = time.time() + 10
        while time.time() < end:
            first = results.get_table_iface().get_accessible_at(0, 0)
            if first is not None and name(first):
                break
            time.sleep(0.3)
        else:
            fault("'Run' from the cell's menu brought no results")
    tray_popup(app)
    report(main)
    return main


def editor_pages(app, main):
    if not press(main, R.PUSH_BUTTON, r"^\+ Add New Alert$", "open the editor"):
        return
    editor = window(app, r"^Alert$")
    if editor is None:
        fault("the alert editor did not open")
        return
    for tab in tabs(editor):
        act(tab, "press", "switch", "activate", "click")
        time.sleep(0.4)
        report(editor, f"Alert editor, page {name(tab)!r}")

    # Search help, from the link on the first page.
    act(tabs(editor)[0], "press", "switch", "activate", "click")
    time.sleep(0.4)
    help_link = find(editor, {R.LABEL, R.LINK}, r"Search help")
    if help_link is not None:
        click_link(help_link, 20)
        help_win = window(app, r"^Search help$")
        if help_win is not None:
            report(help_win)
            press(help_win, R.PUSH_BUTTON, r"^Close$", "close search help")
        else:
            fault("search help did not open")

    # Category suggestions: search by category, then "Select".
    categories = [t for t in tabs(editor) if re.search("Categor", name(t))]
    if categories:
        act(categories[0], "press", "switch", "activate", "click")
        time.sleep(0.4)
        press(editor, R.RADIO_BUTTON, r"^Search selected category$", "search by category")
        report(editor, "Alert editor, page 'Categories' searching by category")
        select = find(editor, {R.LABEL, R.LINK}, r"Select")
        if select is not None:
            click_link(select, 22)
            suggest = window(app, r"^Category Suggest$")
            if suggest is not None:
                keyword = find(suggest, {R.TEXT, R.ENTRY}, r".")
                if keyword is not None and keyword.get_editable_text_iface() is not None:
                    keyword.get_editable_text_iface().set_text_contents("brass clock")
                press(suggest, R.PUSH_BUTTON, r"^Find Suggestions$", "find suggestions")
                time.sleep(2)
                report(suggest)
                key(suggest, "Escape")
            else:
                fault("category suggestions did not open")

    # The sound window, from "Config" beside "Play audio alert".
    filters = [t for t in tabs(editor) if re.search("Filter", name(t))]
    if filters:
        act(filters[0], "press", "switch", "activate", "click")
        time.sleep(0.4)
        press(editor, R.CHECK_BOX, r"^Play audio alert$", "play audio alert")
        report(editor, "Alert editor, page 'Search Filters' with the audio alert on")
        config = find(editor, {R.LABEL, R.LINK}, r"(?i)config")
        if config is not None:
            click_link(config, 22)
            sound = window(app, r"^Select audio sound$")
            if sound is not None:
                report(sound)
                press(sound, R.PUSH_BUTTON, r"^Close$", "close the sound window")
            else:
                fault("the sound window did not open")

    # Saving without a name is refused with a message.
    act(tabs(editor)[0], "press", "switch", "activate", "click")
    press(editor, R.PUSH_BUTTON, r"^Save Changes$", "save without a name")
    message_box(app, "save without a name")
    key(editor, "Escape")


def menu_windows(app, main):
    for menu, item, title in (("Program", "Configure Proxy", r"^Proxy Settings$"),
                              ("Help", "Check for Updates", r"^Check for updates$"),
                              ("Help", "About Bidlark", r"^About$"),
                              (None, "Recommended Links", r"^Recommended links$")):
        node = None
        if menu is not None:
            # As a user does: open the menu, then choose from it.
            press(main, MENUS, f"^{menu}$", f"open the {menu} menu")
            top = find(main, MENUS, f"^{menu}$", 0)
            for popup in children(top) if top is not None else []:
                node = find(popup, MENUS, f"^{re.escape(item)}$", 0)
                if node is not None:
                    break
        if node is None:
            node = find(main, MENUS, f"^{re.escape(item)}$", 2)
        if node is None:
            fault(f"no menu command {item!r}")
            continue
        act(node, "press", "activate", "click", "toggle")
        win = window(app, title)
        if win is None:
            fault(f"{item!r} showed no window")
            continue
        time.sleep(1)
        report(win)
        if not (find(win, R.PUSH_BUTTON, r"^(Close|OK)$", 0) and
                press(win, R.PUSH_BUTTON, r"^(Close|OK)$", f"close {name(win)}")):
            key(win, "Escape")


def tray_popup(app):
    end = time.time() + 8
    while time.time() < end:
        for w in children(app):
            if showing(w) and find(w, R.PUSH_BUTTON, r"^Previous$", 0) is not None:
                report(w, "Tray pop-up")
                return
        time.sleep(0.2)
    fault("no tray pop-up after the run")


def add_alert_flow(app, main):
    """A screen reader user's way: buttons and fields by their names, nothing by position."""
    print("\n== Flow: add an alert through AT-SPI", flush=True)
    if not press(main, R.PUSH_BUTTON, r"^\+ Add New Alert$", "flow"):
        return
    editor = window(app, r"^Alert$")
    if editor is None:
        fault("flow: the editor did not open")
        return
    for label, text in (("Alert Name:", "Screen reader alert"), ("Alert Keywords:", "pocket watch")):
        field = find(editor, {R.TEXT, R.ENTRY}, f"^{re.escape(label)}$", 3)
        edit = field.get_editable_text_iface() if field is not None else None
        if edit is None:
            fault(f"flow: no editable field named {label!r}")
            return
        edit.set_text_contents(text)
        print(f"  {label} {text!r}")
    if not press(editor, R.PUSH_BUTTON, r"^Save Changes$", "flow"):
        return
    grid = find(main, R.TABLE, r"^Alerts$")
    table = grid.get_table_iface() if grid is not None else None
    end = time.time() + 10
    while table is not None and time.time() < end:
        names = [name(table.get_accessible_at(r, 0)) for r in range(table.get_n_rows())]
        if "Screen reader alert" in names:
            print(f"  the alerts grid reads {names}: the new alert is there")
            return
        time.sleep(0.3)
    fault("flow: the new alert is not in the alerts grid")


def main():
    mode, pid = sys.argv[1], int(sys.argv[2])
    Atspi.set_timeout(3000, 15000)
    app = app_of(pid)
    # Registered early: the program sends focus events once it knows someone listens.
    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    if mode == "crash":
        message_box(app, "crash report")
    else:
        main_win = main_window(app)
        press(main_win, R.PUSH_BUTTON, r"^Text & Image View$", "text and image view")
        time.sleep(2)
        report(main_win, "Main window, text & image view")
        press(main_win, R.PUSH_BUTTON, r"^Table View$", "table view")
        editor_pages(app, main_win)
        menu_windows(app, main_win)
        add_alert_flow(app, main_win)
    print(f"\n{len(faults)} fault(s)" if faults else "\nno faults", flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
