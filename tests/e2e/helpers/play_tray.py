"""Choosing tray menu entries more than once in one program run.

The toolkit keeps the XEmbed icon's menu window after its first use and maps the same window
again on the next right click, so the menu is looked for among the program's own windows that
are mapped now, not among windows that are new.
"""

from . import app as app_mod, wait

POPUP_MENU = "_NET_WM_WINDOW_TYPE_POPUP_MENU"


def _mapped_menu(app):
    x = app.desktop.x
    for window in x.windows_of_pid(app.pid):
        try:
            if POPUP_MENU in x.atoms(window, "_NET_WM_WINDOW_TYPE") and x.mapped(window):
                return window
        except RuntimeError:
            continue  # gone since it was listed
    return None


def choose_entry(app, entry_id):
    """Like App.choose_menu_entry, for any number of choices in one run."""
    if app.desktop.tray_kind == "sni":
        app.choose_menu_entry(entry_id)
        return
    x = app.desktop.x
    position = app_mod.MENU_IDS.index(entry_id)
    app.check_alive()
    app.click_icon(button=3)
    menu = wait.until(lambda: app.check_alive() and _mapped_menu(app), timeout=15,
                      what="the tray menu's popup window")
    steps = sum(1 for e in app_mod.MENU_IDS[:position + 1] if e is not None)
    x.run("xdotool", "key", "--delay", "50", *(["Down"] * steps), "Return")
    wait.until(lambda: not x.mapped(menu), timeout=15, what="the tray menu to close")
