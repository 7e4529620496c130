#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/plugin.h"

namespace rv::host {

// The pages' only road to the network. Every address is parsed once, checked against the fetch
// scope that came with the command, and sent in exactly the checked form; redirects are followed
// here, one checked hop at a time. TLS is always verified. Cookies persist in ".cookies" in the
// application's data folder. A request belongs to the window whose page made it: a rid of
// another window's request is unknown to every other page.
//
// Commands (arguments → answer):
//   fetch             {url, method?, headers?: [[name, value]...], body?: text,
//                      maxBodyBytes?: a smaller bound than kMaxBodyBytes for this body} → {rid}
//   fetch_send        {rid} → {status, statusText, url, headers: [[name, value]...], rid}
//                     once status and headers have arrived; the body goes on arriving,
//                     bounded by kMaxBodyBytes (or the request's smaller maxBodyBytes) and
//                     by kBodyDeadline from the headers
//   fetch_read_body   {rid} → {text}: the whole body decoded as UTF-8, when it has arrived, or
//                     why it broke off; frees the request (one not sent or not read within
//                     kClaimDeadline is freed without it)
//   fetch_cancel      {rid} → null: aborts the request; a pending fetch_send or fetch_read_body
//                     rejects
//   fetch_cancel_body {rid} → null: drops the body without reading it
class HttpPlugin : public Plugin {
 public:
  static constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
  static constexpr int kMaxRedirects = 10;
  // Requests from creation until they are read, failed or cancelled, or left unclaimed for
  // kClaimDeadline: all of them, and those of one window (a quarter, so that the three windows
  // together never fill the rest).
  static constexpr size_t kMaxOpenRequests = 64;
  static constexpr size_t kMaxOpenRequestsPerWindow = 16;
  // As browsers open them.
  static constexpr size_t kMaxConnectionsPerHost = 6;
  // A body must be whole this long after its headers. The pages' answers are a few kilobytes;
  // the statistics may come 10 s after their headers and still make the record, and a poll that
  // waited longer would miss the metadata loop's next 15 s tick.
  static constexpr std::chrono::milliseconds kBodyDeadline{12000};
  // A request that its page neither sends nor reads for this long is forgotten: the page API
  // does both at once, so its page has gone (reloaded, or its web process ended).
  static constexpr std::chrono::milliseconds kClaimDeadline{12000};
  // What one host may keep in the cookie jar (RFC 6265's figures for what a browser keeps at
  // least); a file read back holds at most what the three hosts of the fetch scope can set.
  static constexpr size_t kMaxCookiesPerHost = 50;
  static constexpr size_t kMaxCookieBytes = 4096;
  static constexpr size_t kMaxCookies = 3 * kMaxCookiesPerHost;

  HttpPlugin();
  ~HttpPlugin() override;
  HttpPlugin(const HttpPlugin&) = delete;
  HttpPlugin& operator=(const HttpPlugin&) = delete;

  std::string name() const override { return "http"; }
  // Creates the data folder (0700) and the cookie file (0600) when missing and reads the cookies.
  Status initialize(const HostEnv& env) override;
  bool handle_command(PluginCall& call) override;
  std::string page_api_script() const override;
  // Aborts what is in flight (its callers are answered) and writes the cookies.
  void on_exit() override;

  // Tests only: the certificate authorities to trust instead of the system's. Verification stays
  // on; only the trust anchors change. Call before initialize().
  void set_tls_database_for_testing(GTlsDatabase* database);
  // Tests only: other deadlines for what is armed from now on.
  void set_deadlines_for_testing(std::chrono::milliseconds body, std::chrono::milliseconds claim);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace rv::host
