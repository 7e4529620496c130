"""How the program fits the desktop around it: a panel that starts after it, a desktop without any
notification area, the name its media player carries, and start with the system when the
machine's autostart folder cannot be written."""

import os
import socket
import subprocess

import pytest
from gi.repository import GLib

from helpers import app as app_mod, sni, wait

APP_ID = "pl.radiovelkaroth.tray"
PRODUCT = "Radio Velkaroth Tray"
NO_TRAY_LINE = "the tray icon will appear when a tray starts"
MPRIS_PREFIX = "org.mpris.MediaPlayer2."
MPRIS_PATH = "/org/mpris/MediaPlayer2"
# How long the desktop stays without a StatusNotifierWatcher after the program started.
WATCHER_DELAY = 10.0


def started_without_tray_wait(binary, desktop, procs):
    return app_mod.App(binary, desktop, procs).start()


def notice_lines(program):
    return [line for line in program.log().splitlines() if "radio-velkaroth-tray:" in line]


@pytest.mark.parametrize("tray_kind", ["none", "xembed"], indirect=True)
def test_a_watcher_starting_later_gets_the_item(binary, desktop, procs, station, tray_kind):
    program = started_without_tray_wait(binary, desktop, procs)
    if tray_kind == "none":
        # Nothing can show the icon yet: one line says so, and the program runs on.
        wait.until(lambda: program.check_alive() and notice_lines(program), timeout=60,
                   what="the line about the missing notification area")
        lines = notice_lines(program)
        assert len(lines) == 1 and NO_TRAY_LINE in lines[0], lines
    else:
        program.wait_for_tray()
        assert notice_lines(program) == []
    wait.stays(lambda: program.check_alive() and not desktop.bus.name_has_owner(sni.WATCHER_NAME),
               WATCHER_DELAY, what="the program running with no watcher on the bus")

    desktop.start_watcher()
    item = wait.until(lambda: program.check_alive() and desktop.bus.items_of_pid(program.pid),
                      timeout=30, what="the program's item at the late watcher")[0]
    assert item.prop("Id") == APP_ID
    assert item.tooltip_lines()[0] == "Radio Velkaroth"
    if tray_kind == "xembed":
        # One icon: the status icon that stood in leaves the system tray.
        x = desktop.x
        wait.until(lambda: not any(x.prop(w, "_XEMBED_INFO") is not None and x.mapped(w)
                                   for w in x.windows_of_pid(program.pid)),
                   timeout=30, what="the status icon to leave the system tray")


@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_media_player_carries_the_application_name(station, app, desktop, sink_monitor):
    # The page answers the play entry once it runs: its first polls show that.
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats")
               and station.requests("widget"), timeout=60, what="the page's first polls")
    app.wait_song_line(lambda line: line != "Radio Velkaroth", "the first song in the tooltip")
    app.choose_menu_entry("toggle_play")
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stream"), timeout=30,
               what="the stream request")

    def players():
        names = desktop.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
        return [n for n in names if n.startswith(MPRIS_PREFIX + APP_ID + ".")]

    name = wait.until(players, timeout=30, what="a media player named after the application")[0]
    root = desktop.bus.get_all(name, MPRIS_PATH, "org.mpris.MediaPlayer2")
    assert root["Identity"] == PRODUCT


AUTOSTART_ENTRY = "pl.radiovelkaroth.tray.desktop"
MACHINE_ENTRY_TEXT = "[Desktop Entry]\nType=Application\nName=Radio Velkaroth Tray\n" \
    "Exec=radio-velkaroth-tray\nTerminal=false\n"


@pytest.fixture
def read_only_machine_entry(desktop):
    """The program's autostart entry in the machine's folder, which is read-only for everyone
    (root included: a read-only bind mount in the test's mount namespace)."""
    folder = os.path.join(desktop.config_dirs, "autostart")
    with open(os.path.join(folder, AUTOSTART_ENTRY), "w") as f:
        f.write(MACHINE_ENTRY_TEXT)
    subprocess.run(["mount", "--bind", folder, folder], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", folder, folder], check=True)
        with pytest.raises(OSError):
            open(os.path.join(folder, "probe"), "w").close()
        yield os.path.join(folder, AUTOSTART_ENTRY)
    finally:
        subprocess.run(["umount", folder], check=True)


def autostart_checked(program):
    entry = program.item.menu().layout()[app_mod.MENU_IDS.index("autostart")]
    return entry["toggle_state"] == 1


@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_a_machine_entry_in_a_read_only_folder_is_switched_off_by_the_menu(
        read_only_machine_entry, binary, app, desktop, procs):
    assert autostart_checked(app), "the machine's entry starts the program"
    app.choose_menu_entry("autostart")
    wait.until(lambda: not autostart_checked(app), timeout=20, what="the check mark to go")
    with open(read_only_machine_entry) as f:
        assert f.read() == MACHINE_ENTRY_TEXT
    user_entry = os.path.join(desktop.config_home, "autostart", AUTOSTART_ENTRY)
    keys = GLib.KeyFile()
    keys.load_from_file(user_entry, GLib.KeyFileFlags.NONE)
    assert keys.get_boolean("Desktop Entry", "Hidden")

    # The next start reads it the same way.
    app.exit_expected = True
    app.choose_menu_entry("quit")
    wait.until(lambda: app.proc.poll() is not None, timeout=30, what="the program to end")
    again = app_mod.App(binary, desktop, procs).start(name="app-again").wait_for_tray()
    assert not autostart_checked(again)
    again.choose_menu_entry("autostart")
    wait.until(lambda: autostart_checked(again), timeout=20, what="the check mark again")


def tooltip_up(program):
    x = program.desktop.x
    for window in x.windows_of_pid(program.pid):
        try:
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" in x.atoms(window, "_NET_WM_WINDOW_TYPE") \
                    and x.mapped(window):
                return True
        except RuntimeError:
            continue  # gone since it was listed
    return False


def popup_up(program):
    return any("_NET_WM_WINDOW_TYPE_DIALOG" in w["type"] and w["map_state"] == "IsViewable"
               for w in program.windows())


def nudge_pointer(program, dx):
    """Moves the pointer within the icon, which makes the toolkit ask for its tooltip again."""
    x, y = program.icon_center()
    program.desktop.x.run("xdotool", "mousemove", "--sync", str(x + dx), str(y))


@pytest.mark.parametrize("tray_kind", ["xembed"], indirect=True)
def test_the_status_icons_tooltip_stays_away_from_the_open_popup(app):
    nudge_pointer(app, 1)
    wait.until(lambda: app.check_alive() and tooltip_up(app), timeout=20,
               what="the icon's tooltip under the resting pointer")
    app.click_icon()
    wait.until(lambda: popup_up(app), timeout=20, what="the popup")
    wait.until(lambda: not tooltip_up(app), timeout=20, what="the tooltip to go")
    nudge_pointer(app, -1)
    wait.stays(lambda: popup_up(app) and not tooltip_up(app), 3.0,
               what=lambda: f"no tooltip over the open popup (popup up: {popup_up(app)}, "
                            f"tooltip up: {tooltip_up(app)})")

    app.click_icon()
    wait.until(lambda: not popup_up(app), timeout=20, what="the popup to hide")
    nudge_pointer(app, 1)
    wait.until(lambda: tooltip_up(app), timeout=20, what="the tooltip back with the popup hidden")


@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_with_a_wayland_and_an_x_display_the_program_takes_the_x_one(binary, desktop, procs,
                                                                    station):
    # Only on X11 may a program place its windows next to the icon. The Wayland socket here
    # takes connections and never answers: a program that tried it first would hang there.
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.bind(os.path.join(desktop.runtime_dir, "wayland-e2e"))
    silent.listen(8)
    try:
        program = app_mod.App(binary, desktop, procs).start(
            extra_env={"WAYLAND_DISPLAY": "wayland-e2e", **app_mod.TRACE_ENV})
        program.wait_for_tray()
        wait.until(lambda: program.check_alive() and len(program.windows()) == 2, timeout=60,
                   what="the program's two windows on the X display")
        assert not [line for line in program.log().splitlines() if "Wayland" in line]
    finally:
        silent.close()


@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_the_items_tooltip_is_empty_while_the_popup_is_up(app):
    # The host draws the item's tooltip over whatever lies under the pointer, which is the
    # popup's action row right after a click on the icon. Hosts read the tooltip again on
    # NewToolTip only, so each change must come with one.
    shown = wait.until(lambda: app.check_alive() and len(app.tooltip_lines()) == 3
                       and app.tooltip_lines(), timeout=30, what="the three-line tooltip")
    signals = app.item.watch_tooltip()
    try:
        app.item.activate(700, 600)
        wait.until(lambda: popup_up(app), timeout=20, what="the popup")
        wait.until(lambda: app.tooltip_lines() == [""] and [""] in signals.seen(), timeout=20,
                   what=lambda: f"an empty tooltip, announced (last: {app.tooltip_lines()!r}, "
                   f"announced: {signals.seen()!r})")
        app.choose_menu_entry("toggle_window")
        wait.until(lambda: not popup_up(app), timeout=20, what="the popup to hide")

        def back(lines):
            return len(lines) == 3 and lines[0] == shown[0]

        wait.until(lambda: back(app.tooltip_lines()) and back(signals.seen()[-1]), timeout=20,
                   what=lambda: f"the tooltip back, announced (last: {app.tooltip_lines()!r}, "
                   f"announced: {signals.seen()!r})")
    finally:
        signals.close()
