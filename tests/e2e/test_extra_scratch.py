import time, pytest, subprocess
from helpers import wait

@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_explore(station, app, desktop, e2e):
    t0 = time.time()
    print(subprocess.run(["curl", "-sS", "-m", "5", "https://widget.radiovelkaroth.pl/widgets,customBox/index&x=1"], capture_output=True, text=True))
    time.sleep(5)
    print("requests", [(round(r.time - t0, 1), r.server, r.path[:40]) for r in station.requests()])
    print(open("/etc/hosts").read())
