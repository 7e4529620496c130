"""Choosing tray menu entries more than once per program run.

On XEmbed desktops the toolkit keeps the tray menu's window after its first use and maps the same
window again next time, so the menu is found as any mapped popup menu, not only as a new window.
"""

from . import wait
from .app import MENU_IDS

POPUP_MENU = "_NET_WM_WINDOW_TYPE_POPUP_MENU"


def _mapped_menu(x):
    for window in x.tree():
        try:
            if POPUP_MENU in x.atoms(window, "_NET_WM_WINDOW_TYPE") and x.mapped(window):
                return window
        except RuntimeError:
            continue  # gone since it was listed
    return None


def choose_menu_entry(app, entry_id):
    if app.desktop.tray_kind != "xembed":
        return app.choose_menu_entry(entry_id)
    x = app.desktop.x
    app.check_alive()
    wait.until(lambda: not _mapped_menu(x), timeout=15, what="no tray menu open")
    app.click_icon(button=3)
    menu = wait.until(lambda: app.check_alive() and _mapped_menu(x), timeout=15,
                      what="the tray menu's popup window")
    position = MENU_IDS.index(entry_id)
    steps = sum(1 for e in MENU_IDS[:position + 1] if e is not None)
    x.run("xdotool", "key", "--delay", "50", *(["Down"] * steps), "Return")
    wait.until(lambda: not x.mapped(menu), timeout=15, what="the tray menu to close")
    # Left over the icon, the pointer brings up its tooltip, which may cover the toast.
    x.run("xdotool", "mousemove", "--sync", "5", "5")
