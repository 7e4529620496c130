"""How the program lives and ends: closing the popup through the window manager, quitting from
the menu, a second launch handing over to the running instance, the popup's search, copy and
site buttons, and the start-with-system entry that the menu writes as an XDG autostart entry."""

import os
import subprocess

import pytest

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from helpers import app as app_mod, life_x11, wait  # noqa: E402

POPUP_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"
ENTRY_NAME = "pl.radiovelkaroth.tray.desktop"
PRODUCT_NAME = "Radio Velkaroth Tray"
SITE = "https://radiovelkaroth.pl/"
AUTOSTART_POSITION = app_mod.MENU_IDS.index("autostart")
TOGGLE_WINDOW_POSITION = app_mod.MENU_IDS.index("toggle_window")

sni_only = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


# --- small probes -------------------------------------------------------------------------------

def popups(app):
    return [w for w in app.windows() if POPUP_TYPE in w["type"]]


def popup(app):
    found = popups(app)
    assert len(found) == 1, f"expected one popup window, found {app.windows()}"
    return found[0]


def popup_shown_and_active(app):
    found = popups(app)
    return (len(found) == 1 and found[0]["map_state"] == "IsViewable"
            and life_x11.active_window(app.desktop.x) == found[0]["id"] and found[0])


def wait_popup_shown_and_active(app, what):
    return wait.until(lambda: app.check_alive() and popup_shown_and_active(app), timeout=30,
                      what=what)


def wait_popup_hidden(app, what):
    wait.until(lambda: app.check_alive() and popup(app)["map_state"] == "IsUnMapped", timeout=20,
               what=what)


def wait_browser(desktop, urls, what):
    wait.until(lambda: desktop.browser_urls() == urls, timeout=20,
               what=f"{what} (browser got {desktop.browser_urls()!r})")


def menu_entry(app, position):
    return app.item.menu().layout()[position]


def still_in_tray(app):
    """The program's icon is still where the notification area shows it."""
    if app.desktop.tray_kind == "sni":
        return bool(app.desktop.bus.items_of_pid(app.pid))
    return app._embedded_icon() == app.icon_window


def tray_icons(desktop):
    """Every icon the notification area holds, whoever shows it."""
    if desktop.tray_kind == "sni":
        return desktop.bus.registered_items()
    return life_x11.embedded_icons(desktop.x)


def launch(procs, desktop, argv, name):
    """Starts the program once more, as a user or the session's autostart would, and waits for it
    to end: a second instance hands its request over and leaves."""
    proc = procs.start(name, argv, env=desktop.env(), cwd=desktop.home)
    try:
        return proc.wait(timeout=wait.scaled(60))
    except subprocess.TimeoutExpired:
        pytest.fail(f"the second launch {name} is still running:\n{procs.log(name)}")


def quit_from_menu(app):
    app.exit_expected = True
    try:
        app.choose_menu_entry("quit")
    except GLib.Error as error:
        # The item may leave the bus before its answer to the menu event is sent; hosts do not
        # wait for that answer, so only the exit counts.
        if "NoReply" not in str(error):
            raise
    try:
        return app.proc.wait(timeout=wait.scaled(30))
    except subprocess.TimeoutExpired:
        pytest.fail("the program did not end after the quit entry")


# --- closing, quitting and a second launch ------------------------------------------------------

def test_popup_closed_by_window_manager_leaves_tray_until_quit(app, desktop, procs, binary):
    app.choose_menu_entry("toggle_window")
    shown = wait_popup_shown_and_active(app, "the popup shown and focused from the menu")

    life_x11.ask_window_manager_to_close(desktop.display, shown["id"])
    wait.until(lambda: app.check_alive() and not popups(app), timeout=20,
               what="the popup window to close")
    assert still_in_tray(app)

    # A closed popup stays gone; the menu still acts for everything else. Menu events are handled
    # in order, so once the site is opened the toggle before it has been handled too.
    app.choose_menu_entry("toggle_window")
    app.choose_menu_entry("website")
    wait_browser(desktop, [SITE], "the station site from the menu after the close")
    assert not popups(app)
    if desktop.tray_kind == "sni":
        assert menu_entry(app, TOGGLE_WINDOW_POSITION)["label"] == "Pokaż okno"

    # A second launch still hands over and ends, though there is no popup to show.
    assert launch(procs, desktop, [binary], "second") == 0
    assert app.check_alive() and not popups(app) and still_in_tray(app)

    assert quit_from_menu(app) == 0


def test_second_launch_shows_and_focuses_the_running_popup(app, desktop, procs, binary):
    icons = tray_icons(desktop)
    assert popup(app)["map_state"] == "IsUnMapped"

    assert launch(procs, desktop, [binary], "second") == 0
    placed = wait_popup_shown_and_active(app, "the popup shown and focused by the second launch")
    assert tray_icons(desktop) == icons

    # Launched again while shown: shown, focused and placed next to the tray again.
    desktop.x.run("xdotool", "windowmove", "--sync", str(placed["id"]), "40", "40")
    wait.until(lambda: (popup(app)["x"], popup(app)["y"]) != (placed["x"], placed["y"]),
               timeout=20, what="the popup to be moved away")
    assert launch(procs, desktop, [binary], "third") == 0
    again = wait.until(
        lambda: (lambda w: w and (w["x"], w["y"]) == (placed["x"], placed["y"]) and w)(
            popup_shown_and_active(app)),
        timeout=30, what="the popup back next to the tray, shown and focused")
    assert again["id"] == placed["id"]
    assert tray_icons(desktop) == icons
    assert app.check_alive()


# --- start with the system ----------------------------------------------------------------------

def autostart_entries(desktop):
    """Where the entry may be: the "local machine" folder (the first of XDG_CONFIG_DIRS, the
    test's own) and the user's folder."""
    return {"machine": os.path.join(desktop.config_dirs, "autostart", ENTRY_NAME),
            "user": os.path.join(desktop.config_home, "autostart", ENTRY_NAME)}


def present_entries(desktop):
    return sorted(k for k, path in autostart_entries(desktop).items() if os.path.exists(path))


def wait_entries(app, kinds, what):
    wait.until(lambda: app.check_alive() and present_entries(app.desktop) == kinds, timeout=20,
               what=f"{what} (present: {present_entries(app.desktop)})")


def wait_check_mark(app, state):
    """The menu's check mark, as a StatusNotifierItem host reads it over dbusmenu; the XEmbed
    icon's menu is drawn inside the program and shows nothing outside it."""
    if app.desktop.tray_kind != "sni":
        return
    wait.until(lambda: app.check_alive()
               and menu_entry(app, AUTOSTART_POSITION)["toggle_state"] == state,
               timeout=20, what=f"the start-with-system check mark {state}")


def session_command(path):
    """The command a desktop session starts for the entry, read with GLib's desktop-entry
    parser."""
    info = Gio.DesktopAppInfo.new_from_filename(path)
    assert info is not None, f"GLib does not accept the entry:\n{open(path).read()}"
    assert info.get_name() == PRODUCT_NAME
    assert not info.get_is_hidden() and info.get_boolean("Terminal") is False
    ok, argv = GLib.shell_parse_argv(info.get_commandline())
    assert ok
    assert not any("%" in a.replace("%%", "") for a in argv), argv  # no field codes to expand
    return [a.replace("%%", "%") for a in argv]


def entry_key(path, key):
    entry = GLib.KeyFile()
    entry.load_from_file(path, GLib.KeyFileFlags.NONE)
    return entry.get_string("Desktop Entry", key)


def test_start_with_system_entry_is_written_removed_and_starts_the_program(app, desktop, procs,
                                                                          binary):
    assert present_entries(desktop) == []
    wait_check_mark(app, 0)

    app.choose_menu_entry("autostart")
    # The test's "local machine" folder is writable, so the entry goes there, not to the user's.
    wait_entries(app, ["machine"], "the entry in the local machine's autostart folder")
    wait_check_mark(app, 1)
    argv = session_command(autostart_entries(desktop)["machine"])
    assert argv == [os.path.realpath(binary)]
    # The entry may outlive the program (a user's entry survives the package's removal); with
    # TryExec the session skips it then.
    assert entry_key(autostart_entries(desktop)["machine"], "TryExec") == argv[0]

    # Started by the session while running: a second launch that hands over.
    assert launch(procs, desktop, argv, "autostarted-second") == 0
    wait_popup_shown_and_active(app, "the popup shown by the autostarted second launch")

    app.choose_menu_entry("autostart")
    wait_entries(app, [], "the entry to be removed")
    wait_check_mark(app, 0)

    app.choose_menu_entry("autostart")
    wait_entries(app, ["machine"], "the entry written again")
    wait_check_mark(app, 1)
    assert quit_from_menu(app) == 0

    # Started by the session with no instance running: a fresh program in the tray, whose menu
    # reads the registration back.
    fresh = app_mod.App(argv[0], desktop, procs).start(name="autostarted")
    fresh.wait_for_tray()
    assert present_entries(desktop) == ["machine"]
    wait_check_mark(fresh, 1)
    assert quit_from_menu(fresh) == 0


@pytest.fixture
def read_only_machine_folder(desktop):
    """The "local machine" autostart folder made read-only, as /etc/xdg is for a normal user."""
    folder = os.path.join(desktop.config_dirs, "autostart")
    subprocess.run(["mount", "--bind", folder, folder], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
        yield folder
    finally:
        subprocess.run(["umount", folder], check=True)


@sni_only
def test_start_with_system_falls_back_to_the_user_folder(read_only_machine_folder, app, desktop):
    app.choose_menu_entry("autostart")
    wait_entries(app, ["user"], "the entry in the user's autostart folder")
    wait_check_mark(app, 1)
    assert session_command(autostart_entries(desktop)["user"]) == [os.path.realpath(app.binary)]

    app.choose_menu_entry("autostart")
    wait_entries(app, [], "the user's entry to be removed")
    wait_check_mark(app, 0)


# --- the popup's search and site buttons --------------------------------------------------------

# Centres of the buttons in the popup page (340 x 410), counted from the page's bottom edge where
# the column ends: 10 px padding, the footer link (9 + 2 px padding around one 14 px line), then
# the song actions row (8 px padding; buttons of 6 + 5 px padding around an 18 px icon, a 3 px gap
# and an 11 px label) in four equal columns 4 px apart inside 16 px side padding. The recent list
# above takes whatever height is left, so these places do not depend on the song or the fonts.
PAGE_WIDTH, PAGE_HEIGHT = 340, 410
_COLUMN = (PAGE_WIDTH - 2 * 16 - 3 * 4) / 4
BUTTONS = {
    "youtube": (16 + _COLUMN / 2, PAGE_HEIGHT - 10 - 28 - 8 - 23),
    "spotify": (16 + _COLUMN + 4 + _COLUMN / 2, PAGE_HEIGHT - 10 - 28 - 8 - 23),
    "copy": (16 + 2 * (_COLUMN + 4) + _COLUMN / 2, PAGE_HEIGHT - 10 - 28 - 8 - 23),
    "site": (PAGE_WIDTH / 3, PAGE_HEIGHT - 10 - 14),
}

SONGS = [
    ("AC/DC - Back in Black", "Back in Black",
     "https://www.youtube.com/results?search_query=AC%2FDC+Back+in+Black",
     "https://open.spotify.com/search/AC%2FDC%20Back%20in%20Black"),
    ("Zespół Trzeci - Łąka nocą & a+b=c? #1 100%", "Łąka nocą & a+b=c? #1 100%",
     "https://www.youtube.com/results?search_query="
     "Zesp%C3%B3%C5%82+Trzeci+%C5%81%C4%85ka+noc%C4%85+%26+a%2Bb%3Dc%3F+%231+100%25",
     "https://open.spotify.com/search/"
     "Zesp%C3%B3%C5%82%20Trzeci%20%C5%81%C4%85ka%20noc%C4%85%20&%20a+b=c%3F%20%231%20100%25"),
]


def click_button(app, name):
    window = popup(app)
    assert (window["width"], window["height"]) == (PAGE_WIDTH, PAGE_HEIGHT)
    dx, dy = BUTTONS[name]
    app.desktop.x.run("xdotool", "mousemove", "--sync", str(window["x"] + round(dx)),
                      str(window["y"] + round(dy)), "click", "1")


# Reads the display's clipboard as another program of the desktop would.
CLIPBOARD_READER = (
    "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
    "text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text(); "
    "print(repr(text))")


def clipboard_text(desktop):
    return desktop.x.run("/usr/bin/python3", "-c", CLIPBOARD_READER).strip()


def wait_song_on_page(app, title):
    """The tooltip takes the song from the record the popup page has just rendered, so once it
    shows the title the page's song buttons have it too."""
    app.wait_song_line(lambda line: title in line, f"the song {title!r}")


@sni_only
def test_popup_buttons_search_the_song_and_open_the_site(station, app, desktop):
    expected = []
    for index, (line, title, video, music) in enumerate(SONGS):
        if index > 0:
            # The tooltip tells when the page has the song, and the item serves none while the
            # popup is up.
            app.choose_menu_entry("toggle_window")
            wait_popup_hidden(app, "the popup hidden from the menu")
        station.set_song(line)
        app.choose_menu_entry("refresh")
        wait_song_on_page(app, title)
        app.choose_menu_entry("toggle_window")
        wait_popup_shown_and_active(app, "the popup shown from the menu")
        for name, url in (("youtube", video), ("spotify", music)):
            click_button(app, name)
            expected.append(url)
            wait_browser(desktop, expected, f"the {name} search of {line!r}")
        # Searching leaves the popup where it is.
        wait_popup_shown_and_active(app, "the popup still shown and active after the searches")
        # The copy button writes the song to the desktop's clipboard on the click.
        click_button(app, "copy")
        wait.until(lambda: clipboard_text(desktop) == repr(line), timeout=20,
                   what=f"{line!r} on the clipboard (it holds {clipboard_text(desktop)})")

    click_button(app, "site")
    wait_browser(desktop, expected + [SITE], "the station site from the popup's footer")
    wait_popup_hidden(app, "the popup hidden by the site button")
