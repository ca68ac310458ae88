#pragma once

#include <string>
#include <string_view>

namespace ravelo::ai {

// What parsing an address by the URL Standard does to a value at its end: C0
// controls and spaces removed from both ends, tabs, line feeds and carriage
// returns removed everywhere. Applied to the Gemini key, which used to travel
// in the address and keeps that clean-up now that it travels in a header.
std::string url_standard_clean(std::string_view text);

// The request target (path, and query when the model text starts one) that
// the URL Standard's parser yields for "/v1beta/models/<model>:generateContent"
// on a special scheme: tabs and line feeds dropped, "/" and "\" separate
// segments, "." and ".." segments resolved (".." may climb out of
// /v1beta/models/), the path percent-encode set encoded, "?" starting the
// query and "#" a fragment, which is never sent.
std::string gemini_request_target(std::string_view model);

}  // namespace ravelo::ai
