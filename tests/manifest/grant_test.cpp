/*
 * Tests the window capability grant: the key list of main_window_capability, the key check by
 * window label and origin, the opener's URL check and the wildcard matcher. It also builds a
 * separate Capability and checks it through the overloads that take a grant. Keys have the form
 * "plugin:<area>|<operation>".
 */
#include "manifest/grant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace ravelo {
namespace {

TEST(MainWindowGrant, Holds109DistinctKeysWithEachAreasCount) {
  std::vector<std::string> keys = allowed_keys(main_window_capability);
  EXPECT_EQ(keys.size(), 109u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a key appears twice";

  std::map<std::string, std::size_t> counts;
  for (const std::string& key : keys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The area is the text between the seven characters of "plugin:" and the first '|'. For
    // "plugin:window|hide", find returns 13, so substr(7, 6) yields "window".
    counts[key.substr(7, key.find('|') - 7)]++;
  }
  // The per-area counts add up to 109, matching the total checked above.
  const std::map<std::string, std::size_t> expected = {
      {"window", 29},   {"webview", 4}, {"event", 4}, {"app", 7},           {"path", 8},  {"image", 5},
      {"resources", 1}, {"menu", 22},   {"tray", 11}, {"notification", 16}, {"opener", 2}};
  EXPECT_EQ(counts, expected);
}

TEST(MainWindowGrant, EveryListedKeyPassesTheCheckForMainAtTheLocalOrigin) {
  for (const std::string& key : allowed_keys(main_window_capability))
    EXPECT_TRUE(is_allowed(key, "main", true)) << key;
}

TEST(MainWindowGrant, AllowsAndRefusesOperationsByKey) {
  struct Case {
    const char* key;
    bool allowed;
  };
  // Keys are matched exactly: both area and operation must be listed, letter case counts and
  // nothing is trimmed. A trailing space, a missing part or an operation listed only under another
  // area refuses the key.
  const Case cases[] = {
      {"plugin:window|hide", true},
      {"plugin:window|show", true},
      {"plugin:window|set_focus", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:notification|notify", true},
      {"plugin:app|host_version", true},
      {"plugin:opener|open_url", true},
      {"plugin:window|close", false},
      {"plugin:window|destroy", false},
      {"plugin:window|set_size", false},
      {"plugin:window|set_title", false},
      {"plugin:window|set_icon", false},
      {"plugin:window|create", false},
      {"plugin:window|start_dragging", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:webview|create_webview", false},
      {"plugin:app|app_hide", false},
      {"plugin:opener|open_path", false},
      // An operation granted in one area is not granted in another.
      {"plugin:window|notify", false},
      {"plugin:menu|hide", false},
      // Malformed or foreign keys.
      {"plugin:window|", false},
      {"plugin:window", false},
      {"plugin:|hide", false},
      {"window|hide", false},
      {"plugin:window|hide ", false},
      {"plugin:Window|hide", false},
      {"get_api_key", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed(c.key, "main", true), c.allowed) << c.key;
}

TEST(MainWindowGrant, MatchesOnlyTheLabelMainAtTheLocalOrigin) {
  // The label must equal "main" exactly, with no case folding or prefix matching. A call from
  // outside the local origin is refused even for a listed key.
  for (const char* label : {"Main", "main2", "MAIN", "", "mai", " main", "preview"})
    EXPECT_FALSE(is_allowed("plugin:window|hide", label, true)) << "label '" << label << "'";
  EXPECT_FALSE(is_allowed("plugin:window|hide", "main", false));
  EXPECT_FALSE(is_allowed("plugin:event|listen", "main", false));
}

TEST(MainWindowGrant, OpenerScopeAllowsOnlyItsFourSchemes) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Scheme letters ignore case, but http and https need "//" after the colon. A missing scheme, an
  // empty string or any other scheme is refused.
  const Case cases[] = {
      {"https://example.com/page?q=1", true},
      {"http://example.com", true},
      {"HTTPS://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {"xhttps://example.com", false},
      {"", false},
      {"example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

TEST(WildcardMatch, MatchesTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // '*' matches any run, including an empty one, and '?' matches exactly one character; the whole
  // text must be consumed. "a*b*c" fails on "axxbyy" because nothing is left to match the final c.
  const Case cases[] = {
      {"main", "main", true},     {"main", "main2", false},   {"main", "mai", false},
      {"main*", "main2", true},   {"main*", "main", true},    {"*", "", true},
      {"m?in", "main", true},     {"m?in", "min", false},     {"*-window", "a-b-window", true},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"", "", true},
      {"", "x", false},           {"**", "anything", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(Grant, AnotherGrantIsCheckedByItsOwnPattern) {
  // The check follows the grant's data, not the one window the program has.
  static constexpr std::string_view ops[] = {"hide"};
  // The grant allows only window|hide, for labels matching "dialog-*" from any origin, and has no
  // opener patterns.
  static const GrantedArea areas[] = {{"window", ops}};
  Capability grant{.identifier = "test",
                   .allowed = areas,
                   .window_pattern = "dialog-*",
                   .local_origin_only = false,
                   .opener_url_patterns = {}};
  // With local_origin_only false, the non-local call passes. "main" fails the label pattern even
  // at the local origin, and with no patterns no URL is allowed.
  EXPECT_TRUE(is_allowed(grant, "plugin:window|hide", "dialog-1", false));
  EXPECT_FALSE(is_allowed(grant, "plugin:window|hide", "main", true));
  EXPECT_FALSE(opener_url_allowed(grant, "https://example.com"));
}

}  // namespace
}  // namespace ravelo
