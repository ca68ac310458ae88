#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ravelo::platform {

// What came of claiming the one instance of the program in this session.
struct InstanceClaim {
  enum class Kind {
    Claimed,    // this process is the one; others will ask it to activate
    NoSession,  // there is nothing to claim it on: run as if alone
    Activated,  // another process is the one, and it was asked to activate
    NoAnswer,   // another process is the one, but it did not answer in time
  };
  Kind kind;
  // For NoSession and NoAnswer: what went wrong.
  std::string detail;
};

// Claims the name for this process for its lifetime, or asks the process that
// holds it to activate, waiting at most timeout for its answer. Once claimed,
// on_activate runs on the main thread for every later request. Defined by the
// linked backend; call on the main thread before its loop runs.
InstanceClaim claim_single_instance(std::string_view name, std::function<void()> on_activate,
                                    std::chrono::milliseconds timeout);

}  // namespace ravelo::platform
