"""The harness's own pieces, proven without the program: namespace, fake station over TLS,
session bus, sound, and both kinds of notification area with stand-in tray programs."""

import json
import os
import socket
import ssl
import subprocess
import types
import urllib.request

import pytest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

from helpers import app as app_mod, desktop as desktop_mod, sanitizers, wait  # noqa: E402
from conftest import STATION_ADDRESSES, STATION_HOSTS, STATION_PORTS  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def https_get(role, path, timeout=10):
    url = f"https://{STATION_HOSTS[role]}:{STATION_PORTS[role]}{path}"
    with urllib.request.urlopen(url, timeout=timeout, context=ssl.create_default_context()) as r:
        return r.status, r.headers.get("Content-Type"), r.read()


class TestSanitizerReports:
    """What fails a test run on the sanitizer build: a report's first line in any program's
    output, whatever came before it."""

    @pytest.mark.parametrize("output, found", [
        ("started\n==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n#0 f\n",
         "==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n#0 f\n"),
        ("a.cc:12:3: runtime error: member call on address 0x6\n", None),
        ("started\nthe web process crashed; loading the pages again\nruntime error: none\n", ""),
        ("", ""),
    ])
    def test_a_report_is_found_from_its_first_line(self, tmp_path, output, found):
        (tmp_path / "app.log").write_text(output)
        (tmp_path / "panel.log").write_text("quiet\n")
        expected = [] if found == "" else [f"app.log:\n{output if found is None else found}"]
        assert sanitizers.reports(str(tmp_path)) == expected


class TestNamespace:
    def test_runs_as_init_of_its_own_pid_namespace(self, e2e):
        assert os.getpid() == 1

    def test_only_loopback_exists(self, e2e):  # and it carries every route
        links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
        assert [line.split(":")[1].strip() for line in links.splitlines()] == ["lo"]

    @pytest.mark.parametrize("role", sorted(STATION_HOSTS))
    def test_station_names_resolve_to_the_fake_servers(self, e2e, role):
        addresses = {a[4][0] for a in socket.getaddrinfo(STATION_HOSTS[role], 443,
                                                          proto=socket.IPPROTO_TCP)}
        assert addresses == {STATION_ADDRESSES[role]}

    @pytest.mark.parametrize("flags", ["DEFAULT", "IPV4_ONLY"])
    def test_gio_resolves_the_station_names(self, e2e, flags):
        found = Gio.Resolver.get_default().lookup_by_name_with_flags(
            STATION_HOSTS["stream"], getattr(Gio.ResolverNameLookupFlags, flags), None)
        assert [a.to_string() for a in found] == [STATION_ADDRESSES["stream"]]

    def test_nothing_outside_is_reachable(self, e2e):
        with pytest.raises(OSError):
            socket.create_connection(("1.1.1.1", 443), timeout=3)


class TestFakeStation:
    def test_statistics_follow_the_song(self, station):
        station.set_song("Zespol - Nowa")
        status, kind, body = https_get("stream", "/stats?sid=1&json=1")
        answer = json.loads(body)
        assert (status, kind.split(";")[0]) == (200, "application/json")
        assert answer["songtitle"] == "Zespol - Nowa" and answer["streamstatus"] == 1
        assert station.requests("stream", "/stats")[-1].query == {"sid": "1", "json": "1"}

    def test_widget_can_lag_behind_the_statistics(self, station):
        before = station.song
        station.set_song("Zespol - Nowa", widget_lags=True)
        path = ("/widgets,customBox/index&custom=true&widget=player&radio=705&hash=e3b1d"
                "&informationjson=true&coverjson=true&serverinfojson=true&greetingsLivejson=true")
        now = json.loads(https_get("widget", path)[2])["response"]["informationjson"]["getNowData"]
        assert now["songtitle"] == before
        assert json.loads(https_get("stream", "/stats?sid=1&json=1")[2])["songtitle"] == \
            "Zespol - Nowa"

    def test_history_is_newest_first(self, station):
        station.set_song("Zespol - Trzecia")
        rows = json.loads(https_get("stream", "/played?sid=1&type=json")[2])
        assert rows[0]["title"] == "Zespol - Trzecia"
        assert [r["playedat"] for r in rows] == sorted((r["playedat"] for r in rows), reverse=True)

    def test_cover_lookup_answers_by_song(self, station):
        station.site_covers["zespol - z okladka"] = "https://radiovelkaroth.pl/covers/a.png"
        found = json.loads(https_get("site", "/wp-json/radio-velkaroth/v1/cover?q=Zespol%20-%20"
                                             "Z%20okladka")[2])
        missing = json.loads(https_get("site", "/wp-json/radio-velkaroth/v1/cover?q=inna")[2])
        assert (found, missing) == ({"url": "https://radiovelkaroth.pl/covers/a.png"}, {"url": ""})

    @pytest.mark.parametrize("kind, value, expected", [
        ("status", 503, "HTTP Error 503"),
        ("drop", None, "Remote end closed"),
    ])
    def test_faults_spoil_only_their_path(self, station, kind, value, expected):
        station.fault("stream", "/stats", kind, value)
        with pytest.raises(Exception, match=expected):
            https_get("stream", "/stats?sid=1&json=1")
        assert https_get("stream", "/played?sid=1&type=json")[0] == 200
        station.clear_faults()
        assert https_get("stream", "/stats?sid=1&json=1")[0] == 200

    def test_a_stopped_server_refuses_connections_until_started(self, station):
        station.stop("widget")
        with pytest.raises(OSError):
            socket.create_connection((STATION_ADDRESSES["widget"], 443), timeout=3)
        station.start("widget")
        assert https_get("widget", "/widgets,customBox/index&custom=true")[0] == 200

    def test_stream_is_endless_mp3_over_gnutls(self, station):
        # GIO's TLS, not Python's: the trust store the web view uses accepts the test authority.
        client = Gio.SocketClient.new()
        client.set_tls(True)
        client.set_timeout(10)
        connection = client.connect_to_host(STATION_HOSTS["stream"], 11608, None)
        connection.get_output_stream().write_all(
            b"GET /stream?_=1 HTTP/1.1\r\nHost: stream.radiovelkaroth.pl\r\n"
            b"Icy-MetaData: 1\r\n\r\n", None)
        stream = connection.get_input_stream()
        data = b""
        while len(data) < 48000:
            chunk = stream.read_bytes(65536, None).get_data()
            assert chunk, "the stream ended"
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        assert b"200" in head.split(b"\r\n")[0] and b"audio/mpeg" in head
        assert body[:2] == b"\xff\xfb"
        assert wait.until(lambda: station.active_streams() == 1, what="one stream")
        station.drop_streams()
        connection.close(None)
        assert station.active_streams() == 0


@pytest.mark.parametrize("tray_kind", ["none"], indirect=True)
class TestSession:
    def test_private_dirs_and_bus(self, desktop):
        env = desktop.env()
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                    "XDG_CONFIG_DIRS"):
            assert env[key].startswith(desktop.root)
        assert desktop.bus.name_has_owner("org.freedesktop.DBus")
        assert desktop.x.prop("root", "_NET_SUPPORTING_WM_CHECK")

    def test_fake_browser_is_the_default_for_https(self, desktop, procs):
        proc = procs.start("gio-open", ["gio", "open", "https://radiovelkaroth.pl/"],
                           env=desktop.env())
        assert proc.wait(timeout=wait.scaled(20)) == 0
        assert wait.until(desktop.browser_urls, what="the browser's log") == \
            ["https://radiovelkaroth.pl/"]

    def test_null_sink_monitor_hears_a_tone_and_silence(self, desktop, procs, sink_monitor,
                                                        tmp_path):
        assert sink_monitor.rms(1.0) < 0.01
        tone = str(tmp_path / "tone.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "20",
                        "sine", "440", "vol", "0.5"], check=True)
        procs.start("paplay", ["paplay", "--device=" + desktop_mod.NULL_SINK, tone],
                    env=desktop.env())
        assert wait.until(lambda: sink_monitor.rms(1.0) > 0.1, timeout=20,
                          what="the tone at the monitor")


@pytest.mark.parametrize("tray_kind", ["xembed", "sni"], indirect=True)
def test_tray_host_shows_a_standin_icon_with_its_tooltip(desktop, procs, tray_kind):
    lines = ["Stacja", "Piosenka", "Stop"]
    proc = procs.start("standin", ["/usr/bin/python3", os.path.join(HERE, "helpers",
                                                                   "standin_tray.py"),
                                   tray_kind, *lines], env=desktop.env())
    standin = app_mod.App(None, desktop, procs)
    standin.proc = proc
    standin.wait_for_tray(timeout=30)
    if tray_kind == "sni":
        assert standin.tooltip_lines() == lines
        labels = [(e["type"], e["label"]) for e in standin.item.menu().layout()]
        assert labels == [("standard", "Pierwsza"), ("separator", ""), ("standard", "Druga")]
        standin.item.menu().click("Druga")
        assert wait.until(lambda: "menu event 3 clicked" in procs.log("standin"),
                          what="the menu event")
    else:
        icon = desktop.x.info(standin.icon_window)
        assert icon["map_state"] == "IsViewable" and icon["width"] > 1
        assert desktop.x.parent(standin.icon_window) != desktop.x.root()


@pytest.mark.parametrize("tray_kind", ["none"], indirect=True)
def test_web_view_plays_the_fake_stream_into_the_null_sink(desktop, procs, station,
                                                           sink_monitor):
    """The web engine trusts the test authority, reaches the stream host by name and its sound
    arrives at the null sink: what the program's player relies on."""
    procs.start("standin-player", [
        "/usr/bin/python3", os.path.join(HERE, "helpers", "standin_player.py"),
        "https://stream.radiovelkaroth.pl:11608/stream?_=1"], env=desktop.env())
    wait.until(lambda: station.requests("stream", "/stream"), timeout=30,
               what="the web view's stream request")
    wait.until(lambda: sink_monitor.rms(1.0) > 0.05, timeout=30, what="the tone at the sink")
    assert not station.tls_failures


class _NoWindows:
    def tree(self):
        return []

    def windows_of_pid(self, pid):
        return []


class _MenuThatNeverShows(app_mod.App):
    """A program whose right clicks bring no menu: each click reaches it (its trace says so) or
    none does."""

    def __init__(self, reached):
        super().__init__("no-binary", types.SimpleNamespace(x=_NoWindows()), None)
        self.proc = types.SimpleNamespace(pid=0, poll=lambda: None)
        self.reached = reached
        self.clicks = 0
        self.entries = [(0.0, "main", "tray icon: handed to the notification area")]

    def trace(self):
        return list(self.entries)

    def click_icon(self, button=1, repeat=1):
        self.clicks += 1
        if self.reached:
            self.entries.append((0.0, "main", "tray click right up at 1,1 32x32"))


class TestXEmbedMenuClicks:
    """A right click the program received and answered with no menu is a fault to report, not
    to click away; only a click that never reached it is made again."""

    @pytest.mark.parametrize("reached, clicked_again", [(True, False), (False, True)])
    def test_a_click_is_repeated_only_when_it_never_reached_the_program(self, reached,
                                                                         clicked_again):
        program = _MenuThatNeverShows(reached)
        with pytest.raises(wait.Timeout):
            program.open_xembed_menu(timeout=1.5, click_again_after=0.2)
        assert (program.clicks > 1) == clicked_again, f"{program.clicks} clicks"
