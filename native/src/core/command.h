#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace rv {

// Takes exactly one answer: later answers are dropped, so every road answers once at most.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const nlohmann::json& value)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}

  void resolve(const nlohmann::json& value) { answer(true, value); }
  void reject(const nlohmann::json& value) { answer(false, value); }
  bool answered() const { return answered_; }

 private:
  void answer(bool ok, const nlohmann::json& value) {
    if (answered_) return;
    answered_ = true;
    if (sink_) sink_(ok, value);
  }
  Sink sink_;
  bool answered_ = false;
};

// A page's command as the command layer hands it over.
struct CommandRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  Responder responder;
};

}  // namespace rv
