#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/services.hpp"
#include "support/answer_print.hpp"
#include "support/fakes.hpp"

namespace mvd::shell {

// One call through bridge_call_into, into a string of its own: the answer its envelope carries, or
// none when it comes later through `later`.
inline std::optional<commands::Answer> call_bridge(commands::Context& context, Desktop& desktop,
                                                   const permissions::Caller& caller, std::string_view name,
                                                   std::string_view args, Reply later) {
  std::string text;
  std::optional<std::size_t> start = bridge_call_into(context, desktop, caller, name, args, std::move(later), text);
  if (!start) return std::nullopt;
  std::string_view envelope = std::string_view(text).substr(*start);
  constexpr std::string_view ok = "{\"ok\":true,\"value\":", error = "{\"ok\":false,\"error\":";
  const bool is_ok = envelope.starts_with(ok);
  EXPECT_TRUE(is_ok || envelope.starts_with(error)) << envelope;
  EXPECT_TRUE(envelope.ends_with("}")) << envelope;
  envelope.remove_prefix(is_ok ? ok.size() : error.size());
  envelope.remove_suffix(1);
  return commands::Answer{is_ok, std::string(envelope)};
}

// Records what the services asked of the desktop; openings fail with `open_error` when it is set.
// A watched descriptor's callback is kept in `watched`, for the test to call.
class FakeDesktop : public Desktop {
 public:
  std::vector<ChooserRequest> chosen;
  std::vector<Reply> replies;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  std::vector<std::pair<int, std::function<void()>>> watched;

  void choose(const ChooserRequest& request, Reply reply) override {
    chosen.push_back(request);
    replies.push_back(std::move(reply));
  }
  Status open_uri(const std::string& address) override {
    if (open_error) return AppError::message(*open_error);
    opened.push_back(address);
    return {};
  }
  void when_readable(int descriptor, std::function<void()> ready) override {
    watched.emplace_back(descriptor, std::move(ready));
  }
};

using testing::MapEnvironment;

}  // namespace mvd::shell
