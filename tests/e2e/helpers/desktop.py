"""A private desktop session for one test: session bus, PulseAudio with a null sink, Xvfb,
openbox, and a notification area (trayer for XEmbed icons, xfce4-panel's systray or a small
watcher for StatusNotifierItems), with HOME and the XDG folders in the test's own directory."""

import os
import select
import shlex
import shutil
import subprocess

from . import sanitizers, sni, wait, x11

HERE = os.path.dirname(os.path.abspath(__file__))
NULL_SINK = "rv_null"
# The media framework's plugin registry of the session, when it keeps one: every test's HOME is
# fresh, and without it each start of the web engine scans all plugins again (seconds of CPU on
# a busy machine), which a listener's cache spares them after the first start.
GST_REGISTRY_ENV = "RV_E2E_GST_REGISTRY"
SCREEN = (1280, 800)


class Desktop:
    def __init__(self, root, procs, tray_kind, sni_host="panel"):
        self.root = root
        self.procs = procs
        self.tray_kind = tray_kind
        self.sni_host = sni_host
        self.bus = None
        self.display = None
        self.x = None
        self._make_dirs()

    # --- folders and environment ---------------------------------------------------------------

    def _make_dirs(self):
        d = self.root
        self.home = os.path.join(d, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.cache_home = os.path.join(self.home, ".cache")
        self.state_home = os.path.join(self.home, ".local", "state")
        self.runtime_dir = os.path.join(d, "run")
        # The "local machine" folder of the autostart store: never the real /etc/xdg.
        self.config_dirs = os.path.join(d, "etc-xdg")
        self.browser_log = os.path.join(d, "browser.log")
        for path in (self.config_home, self.data_home, self.cache_home, self.state_home,
                     self.config_dirs, os.path.join(self.config_dirs, "autostart")):
            os.makedirs(path, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.pulse_socket = os.path.join(self.runtime_dir, "pulse", "native")
        self.bus_socket = os.path.join(self.runtime_dir, "bus")
        self._install_fake_browser()

    def _install_fake_browser(self):
        """A default browser for https that only writes down the addresses it is given."""
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        script = os.path.join(bin_dir, "fake-browser")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nfor url in \"$@\"; do printf '%s\\n' \"$url\" >> "
                    + shlex.quote(self.browser_log) + "; done\n")
        os.chmod(script, 0o755)
        apps = os.path.join(self.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "rv-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "text/html;\nNoDisplay=true\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for mime in ("x-scheme-handler/http", "x-scheme-handler/https", "text/html"):
                f.write(f"{mime}=rv-e2e-browser.desktop\n")

    def browser_urls(self):
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def env(self, **extra):
        """The environment of a program in this session; nothing comes from the developer's."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "USER": os.environ.get("USER", "root"),
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_STATE_HOME": self.state_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_DIRS": self.config_dirs,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_SESSION_TYPE": "x11",
            "PULSE_SERVER": "unix:" + self.pulse_socket,
            # No dconf service or accessibility bus of the developer's: settings stay in memory.
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        env.update(sanitizers.OPTIONS)
        if os.environ.get(GST_REGISTRY_ENV):
            env["GST_REGISTRY"] = os.environ[GST_REGISTRY_ENV]
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra)
        return env

    # --- start-up ------------------------------------------------------------------------------

    def start(self):
        self.start_bus()
        self.start_pulse()
        self.start_x()
        self.start_window_manager()
        if self.tray_kind == "xembed":
            self.start_trayer()
        elif self.tray_kind == "sni":
            if self.sni_host == "panel":
                self.start_panel()
            else:
                self.start_watcher()
        elif self.tray_kind != "none":
            raise ValueError(f"unknown tray kind {self.tray_kind!r}")
        return self

    def start_bus(self):
        """A session bus that can start only the panel's settings daemon: the accessibility
        services the toolkit asks for stay away, so nothing else joins the session."""
        self.bus_address = "unix:path=" + self.bus_socket
        services = os.path.join(self.root, "dbus-services")
        os.makedirs(services, exist_ok=True)
        for name in ACTIVATABLE_SERVICES:
            source = os.path.join("/usr/share/dbus-1/services", name)
            if os.path.exists(source):
                shutil.copy(source, services)
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(address=self.bus_address, services=services))
        self.procs.start("dbus-daemon", [
            "dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog"],
            env=self.env())
        self.bus = wait.until(lambda: os.path.exists(self.bus_socket) and sni.Bus(self.bus_address),
                              timeout=20, what="the session bus")

    def start_pulse(self):
        config = os.path.join(self.root, "pulse.pa")
        with open(config, "w") as f:
            f.write(f"load-module module-native-protocol-unix socket={self.pulse_socket} "
                    "auth-anonymous=1\n")
            f.write(f"load-module module-null-sink sink_name={NULL_SINK} rate=44100 channels=2 "
                    f"sink_properties=device.description={NULL_SINK}\n")
            f.write(f"set-default-sink {NULL_SINK}\n")
        os.makedirs(os.path.dirname(self.pulse_socket), exist_ok=True)
        self.procs.start("pulseaudio", [
            "pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--disallow-exit", "--log-target=stderr", "--system=no",
            "--realtime=no", "--high-priority=no"], env=self.env())
        wait.until(lambda: subprocess.run(["pactl", "info"], env=self.env(),
                                          capture_output=True, timeout=10).returncode == 0,
                   timeout=20, what="PulseAudio")

    @property
    def monitor_source(self):
        return NULL_SINK + ".monitor"

    def start_x(self):
        read_end, write_end = os.pipe()
        try:
            self.procs.start("Xvfb", [
                "Xvfb", "-displayfd", str(write_end), "-screen", "0",
                f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                env=self.env(), pass_fds=(write_end,))
        finally:
            os.close(write_end)
        try:
            number = _read_line(read_end, timeout=wait.scaled(30))
        finally:
            os.close(read_end)
        if not number:
            raise RuntimeError("Xvfb did not report a display:\n" + self.procs.log("Xvfb"))
        self.display = ":" + number.strip()
        self.x = x11.X(self.display)
        wait.until(lambda: self.x.run("xdpyinfo") is not None, timeout=20, what="the X server")

    def start_window_manager(self):
        env = self.env(XDG_CONFIG_DIRS=self.config_dirs + ":/etc/xdg")
        self.procs.start("openbox", ["openbox", "--sm-disable"], env=env)
        wait.until(lambda: self.x.prop("root", "_NET_SUPPORTING_WM_CHECK"), timeout=20,
                   what="openbox")

    def tray_manager(self):
        return x11.selection_owner(self.display, "_NET_SYSTEM_TRAY_S0")

    def start_trayer(self):
        self.procs.start("trayer", [
            "trayer", "--edge", "bottom", "--align", "right", "--SetDockType", "true",
            "--SetPartialStrut", "true", "--expand", "true", "--widthtype", "request",
            "--height", "32", "--transparent", "false", "--monitor", "primary"], env=self.env())
        wait.until(self.tray_manager, timeout=20, what="trayer to own the tray selection")

    def start_panel(self):
        self._write_panel_config()
        env = self.env(XDG_CONFIG_DIRS=self.config_dirs + ":/etc/xdg")
        self.procs.start("xfce4-panel", ["xfce4-panel", "--disable-wm-check"], env=env)
        wait.until(lambda: self.bus.name_has_owner(sni.WATCHER_NAME), timeout=30,
                   what="xfce4-panel's systray to become the StatusNotifierWatcher")

    def start_watcher(self):
        self.procs.start("sni-watcher", ["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py")],
                         env=self.env())
        wait.until(lambda: self.bus.name_has_owner(sni.WATCHER_NAME), timeout=20,
                   what="the StatusNotifierWatcher")

    def _write_panel_config(self):
        folder = os.path.join(self.config_home, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG)

    def close(self):
        if self.bus is not None:
            try:
                self.bus.close()
            except Exception:
                pass
            self.bus = None


def _read_line(fd, timeout):
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            break
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


ACTIVATABLE_SERVICES = ["org.xfce.Xfconf.service"]

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>{address}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# One bottom panel holding only the notification area (XEmbed icons and StatusNotifierItems).
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="false"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=640;y=784"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
