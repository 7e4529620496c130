import time
def test_dbg(station, app, desktop):
    time.sleep(20)
    print("REQ", [(r.server, r.path) for r in station.requests()])
    print("TLS", station.tls_failures)
    print("LOG", app.log()[-3000:])
    print("WIN", app.windows())
    assert False
