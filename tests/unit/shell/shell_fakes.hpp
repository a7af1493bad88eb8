#pragma once

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "shell/services.hpp"

namespace mvd::shell {

// Test output shows an answer as its JSON.
inline void PrintTo(const BridgeAnswer& answer, std::ostream* out) {
  *out << (answer.ok ? "ok " : "err ") << answer.json;
}

// Records what the services asked of the desktop; openings fail with `open_error` when it is set.
class FakeDesktop : public Desktop {
 public:
  std::vector<ChooserRequest> chosen;
  std::vector<Reply> replies;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;

  void choose(const ChooserRequest& request, Reply reply) override {
    chosen.push_back(request);
    replies.push_back(std::move(reply));
  }
  Status open_uri(const std::string& address) override {
    if (open_error) return AppError::message(*open_error);
    opened.push_back(address);
    return {};
  }
};

// An environment of the variables given, nothing else.
class MapEnvironment : public platform::Environment {
 public:
  std::map<std::string, std::string> vars;
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> given) : vars(given) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace mvd::shell
