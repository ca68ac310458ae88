#pragma once

#include <memory>
#include <string>

namespace ravelo::platform {

// Desktop notifications: title and body, nothing else.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Returns without waiting for the notification service; failures are
  // dropped. Safe from any thread.
  virtual void notify(std::string title, std::string body) = 0;
};

// Defined by the linked backend. app_id names the application to the service.
std::shared_ptr<Notifier> make_notifier(std::string app_id);

}  // namespace ravelo::platform
