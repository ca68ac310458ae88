// The key look-up of one press (open the entry, read the secret) against two
// bare D-Bus round trips to the Secret Service, the least a look-up that reads
// the store can cost. Run inside a desktop session with an unlocked keyring.
//   bench_credentials [rounds]
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/credentials.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

bool ping(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  auto store = ravelo::platform::make_credential_store();
  auto entry = store->open("ravelo-bench", "openai_api_key");
  if (!entry || !(*entry)->set_password("sk-bench-lookup")) {
    std::fprintf(stderr, "cannot store the bench key\n");
    return 1;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr || !ping(bus)) {
    std::fprintf(stderr, "no Secret Service on the session bus\n");
    return 1;
  }
  std::vector<double> lookup, floor;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto fresh = store->open("ravelo-bench", "openai_api_key");
    if (!fresh || !(*fresh)->get_password()) {
      std::fprintf(stderr, "the look-up failed\n");
      return 1;
    }
    lookup.push_back(ms_since(start));
    start = Clock::now();
    if (!ping(bus) || !ping(bus)) return 1;
    floor.push_back(ms_since(start));
  }
  (void)(*entry)->delete_password();
  g_object_unref(bus);
  const double a = median(lookup), b = median(floor);
  std::printf("key look-up %.3f ms, two bare D-Bus round trips %.3f ms: %.2f x (median of %d)\n", a, b, a / b,
              rounds);
  return 0;
}
